// The shared configuration of a run.
#include "gateway/config/config.h"

BoxTableRecord BoxTable;
uint8_t MainBoxIndex;
GatewaySettingsRecord GatewaySettings;
uint8_t InboundCount;
SendListRecord SendList;
FidoAddress CalledAddress;
Str255 NetcallText;
Str255 NetcallPhone;
Text<12> LogFileName;
bool ExtendedFileNames;

void ClearConfiguration() {
  BoxTable.Count = 0;
  for (BoxEntry& e : BoxTable.Entry) {
    e.Address = FidoAddress{0, 0, 0, 0};
    e.BundlePrefix.Clear();
    e.BoxName.Clear();
  }
  MainBoxIndex = 0;

  GatewaySettings.InPath.Clear();
  GatewaySettings.MailPath.Clear();
  GatewaySettings.Outbound.Clear();
  for (PathText& p : GatewaySettings.Inbound) p.Clear();
  GatewaySettings.SemaphoreDir.Clear();
  for (Text<12>& n : GatewaySettings.SemaphoreNames) n.Clear();
  GatewaySettings.FlowFlavour.Clear();
  GatewaySettings.HostFlowPaths = false;
  GatewaySettings.InPathCut = GatewaySettings.MailPathCut = false;
  GatewaySettings.OutboundCut = GatewaySettings.SemaphoreDirCut = false;
  for (bool& c : GatewaySettings.InboundCut) c = false;
  InboundCount = 0;

  SendList.Count = 0;
  for (PathText& p : SendList.Entry) p.Clear();
  for (bool& c : SendList.Cut) c = false;
  CalledAddress = FidoAddress{0, 0, 0, 0};
  NetcallText.Clear();
  NetcallPhone.Clear();
  LogFileName.Clear();
  ExtendedFileNames = false;
  // The frame colour is 15 until the command file says otherwise.
  FrameColour = 15;
  TitleColour = 0;
  LogWindowColour = 0;
}

Text<12> SpoolDirectory(uint8_t box) {
  Text<12> dir = BoxTable.Entry[box].BoxName.Ref();
  dir.Append(".SPL");
  return dir;
}
