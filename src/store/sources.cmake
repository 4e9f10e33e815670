target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/filetypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libraries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/productprefs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settingsfile.cpp
)
target_sources(qmk_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rowcolours.cpp)
