#pragma once
// A close (or write) that waits (held_close.cpp): the next close of a descriptor open for writing
// on path, once the file holds at least minBytes, waits until fl_release_close.
extern "C" {
void fl_hold_close(const char* path, long long minBytes);
// The same for the next write to the file once it holds minBytes: a drive that does not answer.
void fl_hold_write(const char* path, long long minBytes);
// Whether the held call has come and waits.
int fl_held();
// Waits until that close has come and waits.
void fl_wait_close_held();
void fl_release_close();
}
