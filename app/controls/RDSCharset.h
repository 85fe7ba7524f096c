#pragma once

#include <QString>

// Text in the RDS basic character set (the EBU Latin-based table of the RDS
// standard) as Unicode. Control codes and undefined positions become visible
// placeholders; a line feed at the end is dropped, and a carriage return (the
// RadioText's end mark) ends the text.
QString rdsToUnicode(const char* text);
