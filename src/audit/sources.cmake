target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auditclientindex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auditclientindex.h
  ${CMAKE_CURRENT_LIST_DIR}/auditdir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auditdir.h
  ${CMAKE_CURRENT_LIST_DIR}/auditfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auditfile.h
  ${CMAKE_CURRENT_LIST_DIR}/auditfolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auditfolder.h
  ${CMAKE_CURRENT_LIST_DIR}/auditrecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auditrecord.h
  ${CMAKE_CURRENT_LIST_DIR}/claimsettlement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/claimsettlement.h
  ${CMAKE_CURRENT_LIST_DIR}/consolidation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/consolidation.h
  ${CMAKE_CURRENT_LIST_DIR}/consolidationjournal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/consolidationjournal.h
  ${CMAKE_CURRENT_LIST_DIR}/consolidationlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/consolidationlock.h
  ${CMAKE_CURRENT_LIST_DIR}/largeblocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/largeblocks.h
  ${CMAKE_CURRENT_LIST_DIR}/orderedworkers.h
  ${CMAKE_CURRENT_LIST_DIR}/auditsnapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auditsnapshot.h
  ${CMAKE_CURRENT_LIST_DIR}/audittime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audittime.h
  ${CMAKE_CURRENT_LIST_DIR}/task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task.h
)
target_sources(qmk_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auditreader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auditreader.h
)
# The Auditing page's side of the reader and the reload.
target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auditreaderpage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/consolidationstart.cpp
)
