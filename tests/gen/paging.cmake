murvane_add_test(gen_pocsag_test SOURCES PocsagTest.cpp LIBS murvane_gen)
murvane_add_test(gen_flex_test SOURCES FlexTest.cpp LIBS murvane_gen)
