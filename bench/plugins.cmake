# The simulator plug-in's band synthesis.
murvane_add_bench(simulator_bench SOURCES SimulatorBench.cpp LIBS murvane_simulator_band murvane_gen)
