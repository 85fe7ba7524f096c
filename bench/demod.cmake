murvane_add_bench(demod_bench SOURCES DemodBench.cpp LIBS murvane_dsp liquid_dsp)
