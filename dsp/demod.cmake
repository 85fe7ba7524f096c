target_sources(murvane_dsp PRIVATE
  IQBalancer.cpp
  PhaseFreqBalancer.cpp
  FreqDecoder.cpp
  PhaseFreqDecoder.cpp
)
# The phase and balancing arithmetic rounds every product and sum on its own;
# a fused multiply-add (on targets that have one) would round differently.
set_source_files_properties(IQBalancer.cpp PhaseFreqBalancer.cpp FreqDecoder.cpp PhaseFreqDecoder.cpp
  PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
