target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/permissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presetrecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textcipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/userrecord.cpp
)
target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lockoutpage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/versionlist.cpp
)
