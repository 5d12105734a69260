# Plants, in a copy of the outdoor graph's code (IN, User/main_graph.cpp, to
# OUT in the build tree), a bug that only the chip shows: a column takes its
# temperature as a plain char. On the host's x86-64 a char is signed and the
# program draws what it always did; on the Cortex-M3 it is unsigned, so a
# frost of -9 °C is taken for 247 °C, whose bar would end far above the
# plot: the frost's red bar below the zero line is not drawn.
# The shipped sources carry nothing of it; the image built from the copy is
# for the test that the comparison with the host build catches it.
#   -DIN=User/main_graph.cpp -DOUT=<copy>
file(READ "${IN}" text)
set(correct "void column_outdoor(uint16_t x, int8_t v) {")
string(FIND "${text}" "${correct}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${IN} has no `${correct}` any more: the bug that "
                      "tests/image/plant_bug.cmake plants for the comparison's own test needs a new place")
endif()
string(REPLACE "${correct}" "void column_outdoor(uint16_t x, char v) {" text "${text}")
file(WRITE "${OUT}" "${text}")
