murvane_add_test(gen_ax25_test SOURCES Ax25Test.cpp LIBS murvane_gen)
