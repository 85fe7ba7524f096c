target_sources(murvane_dsp PRIVATE FIRFilter.cpp)
