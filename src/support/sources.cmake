# Feedback window, form post, error dialog and error report.
target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/errordialogreport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedbackform.cpp
)
target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/errordialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedbackpost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedbackwindow.cpp
)

# About and help windows, animation
target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/animation.cpp
)
target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/about.cpp
  ${CMAKE_CURRENT_LIST_DIR}/animationmove.cpp
  ${CMAKE_CURRENT_LIST_DIR}/help.cpp
)
