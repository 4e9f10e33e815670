target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/textcipher.cpp
)
