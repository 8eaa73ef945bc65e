#pragma once
// What an OLE drag of ours offers, apart from the drag itself, so that tests
// can read it back: a data object holding one format.
#include <windows.h>

#include <string>
#include <vector>

#include "d2d/com.hpp"

namespace tl::win {

// A CF_HDROP block: a DROPFILES header, then the wide paths, each ended by a
// NUL, and one more NUL. Null when memory ran out.
HGLOBAL dropFiles(const std::vector<std::wstring>& paths);

// A data object offering `data` (a global memory block, owned from now on)
// as `format` on TYMED_HGLOBAL; each GetData hands out a copy. Null when
// `data` is.
Com<IDataObject> dataObject(CLIPFORMAT format, HGLOBAL data);

// What dragFile offers for the file at `path`: CF_HDROP naming its absolute
// path. Null when there is no such file.
Com<IDataObject> fileData(const std::string& path);

} // namespace tl::win
