// KOPPEL.EXE's lines beside the screen: none. DOS's handle 2 is the console
// the screen is drawn on, so what a fatal error is about is not even built.
#include "gateway/errors/notes.h"

void About(const char*) {}
void AboutName(StrRef, const char*) {}
void AboutFile(StrRef, uint16_t) {}
void AboutPath(StrRef, StrRef, const char*) {}
void AboutLine(StrRef, uint16_t, StrRef, const char*) {}
void AboutMove(StrRef, StrRef, uint8_t) {}
void AboutSkippedEntry(StrRef, StrRef, const char*) {}
void NoteWarning() {}
void NoteFatalError(uint8_t, StrRef) {}
