#pragma once

// When this program was built, in the compiler's form: the date as
// "May 13 2002" (the day padded with a blank to two characters) and the time
// as "20:10:40". The two come from one compilation, so they always match.
const char* BuildDate();
const char* BuildTime();
