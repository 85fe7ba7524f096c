murvane_add_bench(mixer_bench SOURCES MixerBench.cpp LIBS murvane_dsp liquid_dsp)
