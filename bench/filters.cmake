murvane_add_bench(filter_bench SOURCES FilterBench.cpp LIBS murvane_dsp liquid_dsp)
