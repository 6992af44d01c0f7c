; Kelvarin's Windows installer. Built by scripts/package-windows:
;   makensis -DVERSION=2.0.0 -DSTAGE=<folder> -DOUTFILE=<setup.exe> kelvarin.nsi
; STAGE holds what gets installed: kelvarin.exe with its DLLs and plugin folders, samples,
; the licence texts and kelvarin.ico.
;
; Command line (with /S for a silent install):
;   /CurrentUser   install for this user only (the default; needs no administrator)
;   /AllUsers      install for all users (needs administrator rights)
;   /AddToPath     put the installation folder on the PATH (off unless asked for)
; Exit codes: 0 installed, 1 cancelled, 2 aborted, 3 installed but the PATH left unchanged,
; as it could not be edited without cutting it short (too long, or not readable whole).

!ifndef VERSION | STAGE | OUTFILE
  !error "Pass -DVERSION=x.y.z -DSTAGE=<folder> -DOUTFILE=<setup.exe>"
!endif

Unicode true
; The program is 64-bit; a 64-bit installer also sees the real Program Files and registry.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define APP "Kelvarin"
!define PUBLISHER "The Kelvarin developers"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvarin"
; The DWORD in UNINST_KEY that says the installer, not the user, put the folder on the PATH.
!define PATH_MARK "KelvarinAddedToPath"
!define EXIT_PATH_UNCHANGED 3

Name "${APP}"
OutFile "${OUTFILE}"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "${APP}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "${APP} ${VERSION} setup"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey LegalCopyright "Copyright (c) 2026 ${PUBLISHER} (MIT License)"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP}"
!define MULTIUSER_USE_PROGRAMFILES64
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include WinMessages.nsh

!define MUI_ICON "${STAGE}/kelvarin.ico"
!define MUI_UNICON "${STAGE}/kelvarin.ico"
!define MUI_COMPONENTSPAGE_NODESC
; The MIT License asks nothing of those who only use the program: shown, not agreed to.
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Kelvarin is free software under the MIT License above."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"

!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

; The uninstaller's list of what to remove, made from STAGE itself. makensis runs in this
; script's folder, so STAGE is best given as an absolute path.
!tempfile UNINSTALL_LIST
!system 'bash ./uninstall-list.sh "${STAGE}" "${UNINSTALL_LIST}"' = 0

; Where the PATH of the chosen install mode lives: a registry handle for System calls, and the
; subkey under SHCTX, which follows SetShellVarContext.
Var EnvRoot
Var EnvKey

!macro PATH_FUNCTIONS un
  Function ${un}UseEnvironmentOfMode
    ${If} $MultiUser.InstallMode == AllUsers
      StrCpy $EnvRoot -2147483646 ; HKEY_LOCAL_MACHINE, sign-extended as a 64-bit handle
      StrCpy $EnvKey "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
    ${Else}
      StrCpy $EnvRoot -2147483647 ; HKEY_CURRENT_USER
      StrCpy $EnvKey "Environment"
    ${EndIf}
  FunctionEnd

  ; Reads the PATH value whole, or not at all. An NSIS string holds NSIS_MAX_STRLEN characters
  ; and ReadRegStr gives "" for a longer value, so the length is asked of the registry first;
  ; writing back what was read must never shorten anyone's PATH.
  ; Out: $R0 the value, $R1 its registry type (0 if absent), $R2 "ok" or why it cannot be used.
  ; `extra` is the room needed for what the caller will add.
  Function ${un}ReadPath
    Exch $R3 ; extra
    Push $R4
    Push $R5
    StrCpy $R0 ""
    StrCpy $R1 0
    StrCpy $R2 ok
    System::Call 'advapi32::RegOpenKeyExW(p $EnvRoot, w "$EnvKey", i 0, i 0x20019, *p .R4) i .R5'
    ${If} $R5 = 0
      System::Call 'advapi32::RegQueryValueExW(p R4, w "Path", p 0, *i .R1, p 0, *i 0 R5) i .R0'
      System::Call 'advapi32::RegCloseKey(p R4)'
      ${If} $R0 = 0
        ; Bytes to characters; the stored value usually counts its terminating null.
        IntOp $R5 $R5 / 2
        IntOp $R4 $R5 + $R3
        IntOp $R4 $R4 + 1
        ${If} $R1 <> 1
        ${AndIf} $R1 <> 2
          StrCpy $R2 "it is not a text value"
        ${ElseIf} $R4 > ${NSIS_MAX_STRLEN}
          StrCpy $R2 "it is too long for this installer to edit safely"
        ${Else}
          ReadRegStr $R0 SHCTX $EnvKey "Path"
          ; A value without its null reads one character longer than counted; anything else
          ; means the read was cut short.
          StrLen $R4 $R0
          IntOp $R3 $R5 - 1
          ${If} $R4 <> $R5
          ${AndIf} $R4 <> $R3
            StrCpy $R2 "it could not be read whole"
          ${EndIf}
        ${EndIf}
      ${ElseIf} $R0 <> 2 ; ERROR_FILE_NOT_FOUND: there is no PATH yet
        StrCpy $R2 "it could not be read (error $R0)"
      ${EndIf}
    ${ElseIf} $R5 <> 2
      StrCpy $R2 "its registry key could not be opened (error $R5)"
    ${EndIf}
    ${If} $R2 != ok
      StrCpy $R0 ""
    ${ElseIf} $R1 = 0
      ; Absent, the registry says; a value that is there after all must not be overwritten.
      StrCpy $R0 ""
      ClearErrors
      ReadRegStr $R4 SHCTX $EnvKey "Path"
      ${IfNot} ${Errors}
        StrCpy $R2 "it could not be read"
      ${EndIf}
    ${EndIf}
    Pop $R5
    Pop $R4
    Pop $R3
  FunctionEnd

  ; In: $R0 a PATH, $R1 a folder. Out: $R2 the PATH without the entries naming that folder (with
  ; or without a trailing backslash, in any case), every other entry as it was; $R3 how many went.
  Function ${un}PathWithout
    Push $R4
    Push $R5
    Push $R6
    Push $R7
    Push $R8
    StrCpy $R2 ""
    StrCpy $R3 0
    StrCpy $R4 $R0 ; what is left to split
    StrCpy $R8 0   ; 1 once an entry is kept, so the next one needs a separator
    ${Do}
      StrCpy $R5 0
      ${Do}
        StrCpy $R6 $R4 1 $R5
        ${If} $R6 == ""
        ${OrIf} $R6 == ";"
          ${ExitDo}
        ${EndIf}
        IntOp $R5 $R5 + 1
      ${Loop}
      StrCpy $R7 $R4 $R5
      IntOp $R5 $R5 + 1
      StrCpy $R4 $R4 "" $R5
      Push $R6
      StrCpy $R6 $R7 "" -1
      ${If} $R6 == "\"
        StrCpy $R6 $R7 -1
      ${Else}
        StrCpy $R6 $R7
      ${EndIf}
      ${If} $R6 == $R1 ; case-insensitive, as Windows compares paths
      ${AndIf} $R7 != ""
        IntOp $R3 $R3 + 1
      ${ElseIf} $R8 = 1
        StrCpy $R2 "$R2;$R7"
      ${Else}
        StrCpy $R2 $R7
        StrCpy $R8 1
      ${EndIf}
      Pop $R6
    ${LoopUntil} $R6 == ""
    Pop $R8
    Pop $R7
    Pop $R6
    Pop $R5
    Pop $R4
  FunctionEnd

  ; $R0 the new PATH, $R1 the type it had (REG_SZ stays REG_SZ; otherwise REG_EXPAND_SZ, which
  ; keeps entries such as %USERPROFILE%\bin working).
  Function ${un}WritePath
    ${If} $R1 = 1
      WriteRegStr SHCTX $EnvKey "Path" $R0
    ${Else}
      WriteRegExpandStr SHCTX $EnvKey "Path" $R0
    ${EndIf}
    ; Explorer and new consoles pick up the change without a new logon.
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  FunctionEnd
!macroend
!insertmacro PATH_FUNCTIONS ""
!insertmacro PATH_FUNCTIONS "un."

Section "Kelvarin" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut starts in Documents (Public Documents for all users): the program writes
  ; temp.bin in its working folder, and Program Files is not writable.
  SetOutPath "$DOCUMENTS"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\kelvarin.exe" "" "$INSTDIR\kelvarin.ico" 0 \
    SW_SHOWNORMAL "" "Update the firmware of PIC18 boards"
  SetOutPath "$INSTDIR"

  ; Add/Remove Programs: SHCTX is HKCU for a per-user install, HKLM for all users.
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayName" "${APP}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\kelvarin.ico"
  WriteRegStr SHCTX "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Add Kelvarin to the PATH" SecPath
  Call UseEnvironmentOfMode
  StrLen $0 $INSTDIR
  IntOp $0 $0 + 1 ; and its separator
  Push $0
  Call ReadPath
  ${If} $R2 != ok
    DetailPrint "PATH not changed: $R2."
    MessageBox MB_OK|MB_ICONEXCLAMATION "Kelvarin is installed, but the PATH was not changed: \
      $R2.$\r$\n$\r$\nAdd $INSTDIR to the PATH by hand if you want to run kelvarin from \
      any console." /SD IDOK
    SetErrorLevel ${EXIT_PATH_UNCHANGED}
    Return
  ${EndIf}
  StrCpy $0 $R1 ; keep the type across PathWithout
  StrCpy $1 $R0
  StrCpy $R1 $INSTDIR
  Call PathWithout
  ${If} $R3 > 0
    DetailPrint "$INSTDIR is on the PATH already."
    Return
  ${EndIf}
  ${If} $1 == ""
    StrCpy $R0 $INSTDIR
  ${Else}
    StrCpy $2 $1 "" -1
    ${If} $2 == ";"
      StrCpy $R0 "$1$INSTDIR"
    ${Else}
      StrCpy $R0 "$1;$INSTDIR"
    ${EndIf}
  ${EndIf}
  StrCpy $R1 $0
  Call WritePath
  WriteRegDWORD SHCTX "${UNINST_KEY}" "${PATH_MARK}" 1
  DetailPrint "Added $INSTDIR to the PATH."
SectionEnd

Function .onInit
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AddToPath" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ReadRegDWORD $0 SHCTX "${UNINST_KEY}" "${PATH_MARK}"
  ${If} $0 = 1
    Call un.UseEnvironmentOfMode
    Push 0
    Call un.ReadPath
    ${If} $R2 == ok
      StrCpy $0 $R1
      StrCpy $R1 $INSTDIR
      Call un.PathWithout
      ${If} $R3 > 0
      ${AndIf} $R2 == ""
        ; Nothing but ours was in it: leave no empty PATH behind.
        DeleteRegValue SHCTX $EnvKey "Path"
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
      ${ElseIf} $R3 > 0
        StrCpy $R0 $R2
        StrCpy $R1 $0
        Call un.WritePath
      ${EndIf}
    ${Else}
      MessageBox MB_OK|MB_ICONEXCLAMATION "The PATH was not changed: $R2. Remove $INSTDIR \
        from it by hand." /SD IDOK
    ${EndIf}
  ${EndIf}

  Delete "$SMPROGRAMS\${APP}.lnk"
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINST_KEY}"
SectionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
  ; The folder being removed says which install this is, whatever the defaults or the command line.
  ReadRegStr $0 HKLM "${UNINST_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 == $INSTDIR
    Call un.MultiUser.InstallMode.AllUsers
    ${If} $MultiUser.InstallMode != AllUsers
      MessageBox MB_OK|MB_ICONSTOP "Kelvarin was installed for all users: removing it needs \
        administrator rights." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Else}
    Call un.MultiUser.InstallMode.CurrentUser
  ${EndIf}
FunctionEnd
