target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/actionbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/maintoolbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pageauditing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pagekit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pageuserpermissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sweetbutton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winmain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winmainlayout.cpp
)
