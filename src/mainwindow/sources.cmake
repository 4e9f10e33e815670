target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/actionbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sweetbutton.cpp
)
