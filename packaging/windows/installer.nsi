; The Stampline installer: the programs under Program Files, the station folder in the
; system's program data, a Start-menu folder and an uninstaller. Silent with /S.
; makensis -DVERSION=x.y.z -DSTAGE=<folder with the programs> -DOUTFILE=<setup.exe>
Target amd64-unicode
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

Name "Stampline ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Stampline"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Stampline"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Stampline"
  SetOutPath "$INSTDIR"
  File "${STAGE}\stampline-sata.exe"
  File "${STAGE}\stampline-usb.exe"
  File "${STAGE}\stampline-simgen.exe"
  File "${STAGE}\readme.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The station folder: one for every operator of the PC; users may change its files.
  CreateDirectory "$APPDATA\Stampline"
  nsExec::Exec 'icacls "$APPDATA\Stampline" /grant *S-1-5-32-545:(OI)(CI)M'
  Pop $0

  CreateDirectory "$SMPROGRAMS\Stampline"
  CreateShortcut "$SMPROGRAMS\Stampline\Stampline SATA.lnk" "$INSTDIR\stampline-sata.exe"
  CreateShortcut "$SMPROGRAMS\Stampline\Stampline USB.lnk" "$INSTDIR\stampline-usb.exe"
  CreateShortcut "$SMPROGRAMS\Stampline\Uninstall Stampline.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Stampline"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\stampline-sata.exe"
  Delete "$INSTDIR\stampline-usb.exe"
  Delete "$INSTDIR\stampline-simgen.exe"
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir /r "$SMPROGRAMS\Stampline"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The station folder goes except its production logs (the folder "log"), which are the
  ; station's records; /REMOVELOGS removes them too.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVELOGS" $1
  ${If} ${Errors}
    FindFirst $2 $3 "$APPDATA\Stampline\*"
    ${DoWhile} $3 != ""
      ${If} $3 != "."
      ${AndIf} $3 != ".."
      ${AndIf} $3 != "log"
        ${If} ${FileExists} "$APPDATA\Stampline\$3\*"
          RMDir /r "$APPDATA\Stampline\$3"
        ${Else}
          Delete "$APPDATA\Stampline\$3"
        ${EndIf}
      ${EndIf}
      FindNext $2 $3
    ${Loop}
    FindClose $2
    RMDir "$APPDATA\Stampline"
  ${Else}
    RMDir /r "$APPDATA\Stampline"
  ${EndIf}
SectionEnd
