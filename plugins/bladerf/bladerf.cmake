# Quenby.so, the bladeRF plug-in. Its code is compiled once; the tests link the
# same objects against a fake libbladeRF.
add_library(quenby_objects OBJECT ${CMAKE_CURRENT_LIST_DIR}/Quenby.cpp)
set_target_properties(quenby_objects PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
# The header only: the library comes with whichever module links these objects.
target_include_directories(quenby_objects PRIVATE
  $<TARGET_PROPERTY:PkgConfig::BLADERF,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(quenby_objects PRIVATE
  $<TARGET_PROPERTY:PkgConfig::BLADERF,INTERFACE_COMPILE_OPTIONS>)
target_link_libraries(quenby_objects PUBLIC vezud_contract Threads::Threads PRIVATE murvane_warnings)

add_library(Quenby MODULE)
set_target_properties(Quenby PROPERTIES PREFIX "" OUTPUT_NAME Quenby)
target_link_libraries(Quenby PRIVATE quenby_objects PkgConfig::BLADERF)
