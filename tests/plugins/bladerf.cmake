# The bladeRF plug-in's code against a fake libbladeRF. The test program links
# the fake too, so the plug-in and the test share one instance of its state.
add_library(fake_bladerf SHARED ${CMAKE_CURRENT_LIST_DIR}/FakeBladeRF.cpp)
target_include_directories(fake_bladerf PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  $<TARGET_PROPERTY:PkgConfig::BLADERF,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(fake_bladerf PRIVATE murvane_warnings)

add_library(quenby_with_fake MODULE)
set_target_properties(quenby_with_fake PROPERTIES PREFIX "")
target_link_libraries(quenby_with_fake PRIVATE quenby_objects fake_bladerf)

murvane_add_test(plugins_quenby_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/QuenbyTest.cpp
  LIBS fake_bladerf vezud_contract ${CMAKE_DL_LIBS} LABELS threads)
add_dependencies(plugins_quenby_test quenby_with_fake Quenby)
# The test loads the plug-in over the fake, and reads the exports of Quenby.so.
target_compile_definitions(plugins_quenby_test PRIVATE
  QUENBY_PLUGIN="$<TARGET_FILE:quenby_with_fake>"
  QUENBY_SHIPPED_PLUGIN="$<TARGET_FILE:Quenby>")

# The plug-in over the fake, loaded by the live source as the receiver does.
murvane_add_test(plugins_quenby_source_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/QuenbySourceTest.cpp
  LIBS fake_bladerf murvane_sources LABELS threads)
add_dependencies(plugins_quenby_source_test quenby_with_fake)
target_compile_definitions(plugins_quenby_source_test PRIVATE QUENBY_PLUGIN="$<TARGET_FILE:quenby_with_fake>")
