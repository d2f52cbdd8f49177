include(${CMAKE_CURRENT_LIST_DIR}/pvectorTargets.cmake)
