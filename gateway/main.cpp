// The gateway's main sequence: its parts initialised in order, then the run.
#include "gateway/config/config.h"
#include "gateway/errors/errors.h"
#include "gateway/fileops/fileops.h"
#include "gateway/helpers/helpers.h"
#include "gateway/helpers/texts.h"
#include "gateway/journal/journal.h"
#include "gateway/run.h"
#include "gateway/transfer/transfer.h"
#include "platform/console.h"
#include "platform/runtime.h"

int ProgramMain() {
  ConsoleInit();
  // One language for every screen of the run, chosen before any is drawn.
  if (DosArgCount() == 1) ChooseTexts(CommandFileAsksEnglish());
  CheckNordik();
  InitErrorReporting();
  InitFileOps();
  StartRun();
  RunPhases();
  FinishRun();
  // Something CrossPoint listed was not handed over: its send-error code,
  // and the run's end takes back the rest.
  if (EntrySkipped()) Halt(2);
  return 0;
}
