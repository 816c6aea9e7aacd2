#pragma once
// A close that waits (held_close.cpp): the next close of a descriptor open for writing on path,
// once the file holds at least minBytes, waits until fl_release_close.
extern "C" {
void fl_hold_close(const char* path, long long minBytes);
// Waits until that close has come and waits.
void fl_wait_close_held();
void fl_release_close();
}
