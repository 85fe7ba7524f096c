#pragma once

// The receiver's decode modes, with the numbers the stored settings use.
enum EnumDecodeMode : int { None = 1, WFM = 2, NFM = 3, Paging = 4, AX25 = 5 };
