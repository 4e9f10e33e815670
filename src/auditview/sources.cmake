target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/listboxextensions.cpp
)
