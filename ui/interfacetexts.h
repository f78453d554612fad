// Every word the program shows, built through the installed catalogs.
#pragma once

#include <QString>

extern QString textPortSetting;
extern QString textChinese;
extern QString textEnglish;
extern QString textLanguage;
extern QString textSetting;
extern QString textTitle;
extern QString textExit;
extern QString textAdd;
extern QString textSelectAtLeastOne;
extern QString textPortOpenFailed;
extern QString textSettingsSaved;
extern QString textOK;
extern QString textCancel;
extern QString textName;
extern QString textPath;
extern QString textProgramExists;
extern QString textBrowse;
extern QString textSelectExecutable;
extern QString textFillName;
extern QString textFillPath;
extern QString textSelectFile;
extern QString textAlreadyRunning;
extern QString textNameHasSeparator;
extern QString textCannotAddItself;
extern QString textStartAtLogin;
// The tray tool tip's second line: where the display is. "%1" is a port name.
extern QString textDisplayOnPort;
extern QString textNoDisplayFound;
extern QString textConnectionLost;
extern QString textPortOpen;
extern QString textSearchingForDisplay;
// The port menu's entry that searches all ports for the display again.
extern QString textSearchForDisplay;
// What a screen reader says of the list of programs: its name and what selecting does.
extern QString textPrograms;
extern QString textProgramsDescription;

// Builds every text above, in table order, through QObject::tr with the
// catalogs installed at the moment of the call.
void buildInterfaceTexts();
