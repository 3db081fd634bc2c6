; Tolvane's installer for Windows: per user (no administrator), in Chinese, into
; %LOCALAPPDATA%\Programs\Tolvane, with a Start menu shortcut and an entry in Apps & features.
; The program folder has the same layout as an installed Linux program (bin\ and share\tolvane\),
; by which the program knows it runs installed and keeps the user's files in %APPDATA%\Tolvane. The
; uninstaller removes the program folder only: the user's history and preferences stay.
;
; makensis -DSTAGE=<folder with bin\ and share\> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> tolvane.nsi
; A 64-bit installer for the 64-bit program: it also runs where only 64-bit Windows programs run
; (wine64 without its 32-bit half, as in the tests).
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane"

Name "Tolvane"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tolvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define MUI_FINISHPAGE_RUN "$INSTDIR\bin\tolvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 Tolvane"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Tolvane"
  SetOutPath "$INSTDIR\bin"
  File "${STAGE}\bin\tolvane.exe"
  File "${STAGE}\bin\WebView2Loader.dll"
  SetOutPath "$INSTDIR\share\tolvane"
  File "${STAGE}\share\tolvane\ui.html"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Tolvane.lnk" "$INSTDIR\bin\tolvane.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tolvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tolvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\tolvane.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\bin\tolvane.exe"
  Delete "$INSTDIR\bin\WebView2Loader.dll"
  RMDir "$INSTDIR\bin"
  Delete "$INSTDIR\share\tolvane\ui.html"
  RMDir "$INSTDIR\share\tolvane"
  RMDir "$INSTDIR\share"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tolvane.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
