# The SoapySDR device module "murvanetest" that the tests of the SoapySDR
# plug-in open through SoapySDR (tests/plugins/soapy/TestSoapyDevice.cpp).
# SoapySDR finds it through SOAPY_SDR_PLUGIN_PATH set to its directory, which
# holds nothing else; with SOAPY_SDR_ROOT set to a directory that does not
# exist, the system's modules stay out.
set(MURVANE_TEST_SOAPY_DIR ${CMAKE_BINARY_DIR}/tests/soapy-modules)
set_property(GLOBAL PROPERTY MURVANE_TEST_SOAPY_DIR ${MURVANE_TEST_SOAPY_DIR})

add_library(MurvaneTestSoapy MODULE ${CMAKE_CURRENT_LIST_DIR}/soapy/TestSoapyDevice.cpp)
set_target_properties(MurvaneTestSoapy PROPERTIES
  PREFIX "lib"
  LIBRARY_OUTPUT_DIRECTORY ${MURVANE_TEST_SOAPY_DIR})
target_link_libraries(MurvaneTestSoapy PRIVATE SoapySDR murvane_warnings)

murvane_add_test(plugins_soapy_test_device_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestSoapyDeviceTest.cpp
  LIBS SoapySDR LABELS threads)
add_dependencies(plugins_soapy_test_device_test MurvaneTestSoapy)
target_compile_definitions(plugins_soapy_test_device_test PRIVATE
  MURVANE_TEST_SOAPY_DIR="${MURVANE_TEST_SOAPY_DIR}")

# The SoapySDR plug-in over the test device module.
murvane_add_test(plugins_soapy_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SoapyPluginTest.cpp
  LIBS vezud_contract ${CMAKE_DL_LIBS} LABELS threads)
add_dependencies(plugins_soapy_test MurvaneSoapy MurvaneTestSoapy)
target_compile_definitions(plugins_soapy_test PRIVATE
  MURVANE_SOAPY_PLUGIN="$<TARGET_FILE:MurvaneSoapy>" MURVANE_TEST_SOAPY_DIR="${MURVANE_TEST_SOAPY_DIR}")
# The real programs over the plug-in and the test module: listing, settings,
# scaling, overflows, pages decoded from the device, a device unplugged.
add_test(NAME soapy_plugin_end_to_end
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/soapy_check.py $<TARGET_FILE:murvane> $<TARGET_FILE:murvane-record>
    $<TARGET_FILE:murvane-gen> $<TARGET_FILE:MurvaneSoapy> ${MURVANE_TEST_SOAPY_DIR})
set_tests_properties(soapy_plugin_end_to_end PROPERTIES TIMEOUT 300)
