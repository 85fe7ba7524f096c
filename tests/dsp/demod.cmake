murvane_add_test(dsp_balancer_test SOURCES BalancerTest.cpp LIBS murvane_dsp)
murvane_add_test(dsp_fm_blocks_test SOURCES FMBlocksTest.cpp LIBS murvane_dsp)
