target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/folderchoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idlelock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/passwordlimit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pathbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winchangepassword.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winlogin.cpp
)
