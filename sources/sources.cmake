add_library(murvane_sources STATIC ${CMAKE_CURRENT_SOURCE_DIR}/VEZUDSource.cpp)
target_include_directories(murvane_sources PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(murvane_sources PUBLIC murvane_framework vezud_contract PRIVATE ${CMAKE_DL_LIBS} murvane_warnings)
