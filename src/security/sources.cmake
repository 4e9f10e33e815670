target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/permissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presetrecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textcipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/useraccessrules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/userrecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usersettingspayload.cpp
)
target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/clientlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lockfile.cpp
)
# The users list and the client list of the main window
target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/copylistbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presetsheets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/switches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/useraccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/userpasswords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/userslist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usermenu.cpp
)
# The Lockout page and its version list request
target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lockoutpage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/versionlist.cpp
)
