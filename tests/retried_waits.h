// An XSVF text for the progress line's tests: a compared scan retried
// twice, with run-test waits of 4 s growing by a quarter (4, 5 and 6.25 s),
// 15.25 s of waits in 28 bytes.
#pragma once

inline constexpr char RETRIED_WAITS[] =
    "XREPEAT 3\n"
    "XSIR 14 0220\n"
    "XRUNTEST 4000000\n"
    "XSDRSIZE 17\n"
    "XTDOMASK 1ffff\n"
    "XSDRTDO 1ffff 1f000\n"
    "XCOMPLETE\n";
