# MurvaneSoapy.so, the plug-in for every receiver with a SoapySDR module.
add_library(MurvaneSoapy MODULE ${CMAKE_CURRENT_LIST_DIR}/MurvaneSoapy.cpp)
set_target_properties(MurvaneSoapy PROPERTIES
  PREFIX "" OUTPUT_NAME MurvaneSoapy CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(MurvaneSoapy PRIVATE SoapySDR vezud_contract Threads::Threads murvane_warnings)
# Templates of SoapySDR's headers would be exported too: the interface only.
target_link_options(MurvaneSoapy PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map")
set_property(TARGET MurvaneSoapy APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports.map)
