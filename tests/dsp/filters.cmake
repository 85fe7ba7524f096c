murvane_add_test(fir_filter_test SOURCES FIRFilterTest.cpp LIBS murvane_dsp)
murvane_add_test(cic_filter_test SOURCES CICFilterTest.cpp LIBS murvane_dsp)
