// A writable global compiled as any library of the board is, not through
// firmware_cc.py: the check of the firmware's RAM must find it outside.
int ram_fixture_counter = 1;

int ram_fixture_next() { return ++ram_fixture_counter; }
