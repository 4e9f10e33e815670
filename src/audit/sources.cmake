target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auditrecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auditrecord.h
  ${CMAKE_CURRENT_LIST_DIR}/auditsnapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auditsnapshot.h
  ${CMAKE_CURRENT_LIST_DIR}/task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task.h
)
