target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pictures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pictures.qrc
  ${CMAKE_CURRENT_LIST_DIR}/sound.cpp
)

# The unlock sound is a file of the program's resources folder, beside each executable of the build
# tree that may play it: the program itself, the test programs and the tools.
foreach(dir IN ITEMS ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/tests ${CMAKE_BINARY_DIR}/tools)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/unlock.aif ${dir}/resources/unlock.aif COPYONLY)
endforeach()
