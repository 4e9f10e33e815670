target_sources(qmk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auditbrowsing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/changelists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/changesearch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listboxextensions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/matterchangefill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/openchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winchangedetail.cpp
)
