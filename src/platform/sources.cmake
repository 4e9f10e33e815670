target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hostidentity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/releaser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safefile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sharedread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
)
target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/guardedapplication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/labeltext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picturecanvas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/production.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xcbinputprobe.cpp
)
# The shared widgets: anchored layout, list control, timer, pop-up menu, progress wheel.
target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/timer.cpp
)
target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/anchoredlayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/popupmenu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progresswheel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheet.cpp
)
