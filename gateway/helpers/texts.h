// What the screen shows, one table per language. The command file's
// Language= picks the table once, before anything is drawn; the log, the
// files and the warnings keep their own texts in every language.
#pragma once

#include <cstdint>

#include "platform/text.h"

// The fatal errors with a message, in the order of TextTable::Message.
constexpr uint8_t MessageCount = 22;
extern const uint8_t MessageNumbers[MessageCount];

struct TextTable {
  const char* Banner;       // after the version in the first line
  const char* NetcallHead;  // the frame's netcall line, before the quoted text
  const char* Sending;  // the phase titles, 60 characters each
  const char* Sorting;
  const char* Receiving;
  const char* Done;      // a copy's status line, after the percentage: 13 characters
  const char* Scanning;  // the status line after a copy, 40 characters
  const char* BusyHead;  // the busy flag's wait: head, seconds, tail
  const char* BusyTail;
  const char* ErrorHead;  // the fatal error's box, before the message
  const char* Unknown;    // before the number of an error without a message
  const char* Message[MessageCount];
  const char* CopyErrorHead;  // test mode's prompts
  const char* TraceHead;
  const char* KeyTail;
  const char* SemaphoreTrace;
  const char* RunErrorHeading;  // the exit handler's box
  const char* ReportLine1;
  const char* ReportLine2;
  const char* InfoHeading;
  const char* NoError;
  const char* PressAKey;
};

extern const TextTable GermanTexts;
extern const TextTable EnglishTexts;
// The table in use: German until the run chooses.
extern const TextTable* Texts;

void ChooseTexts(bool english);
