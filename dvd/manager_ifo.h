#pragma once
// The video manager's header (VIDEO_TS.IFO) after dvdauthor.
//
// The manager's only menu has no video of its own: it answers the Title/Top Menu key by jumping
// to the album menu. dvdauthor then writes MPEG-1 menu video attributes (it takes the coding from
// a stream, and there is none) and gives the start of a menu VOB that it does not write. Strict
// players and verifiers refuse both. The room dvdauthor keeps for that VOB is wanted: it puts
// VIDEO_TS.IFO and VIDEO_TS.BUP into different ECC blocks of the disc.
//
//   TToolStep r = Author(s);
//   if (r.Ok && !FixManagerHeader(s.DvdFolder, &error)) ...
#include <string>

// Gives the manager's menus the video attributes of the title set's menus (the MPEG-2 stream
// dvdauthor measured: coding, standard, aspect, size) and, when there is no VIDEO_TS.VOB, no
// menu VOB sector. The manager's size and the title set's place stay as dvdauthor laid them out.
// VIDEO_TS.IFO and its backup VIDEO_TS.BUP get the same bytes.
// Running it again changes nothing. False, with the reason, when the files cannot be read as a
// manager and a title set or cannot be written.
bool FixManagerHeader(const std::string& dvdFolder, std::string* error = nullptr);
