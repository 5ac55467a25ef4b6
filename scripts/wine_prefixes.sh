# shellcheck shell=bash
# Wine prefixes for running the Windows build, and registration of an
# in-process COM server DLL in one, as a machine's installer would leave it.
# Sourced by scripts/windows_build.sh; every function takes the prefix
# directory first, so several prefixes can be used side by side:
#
#   wine_init
#   wine_prefix_create "$dir"
#   wine_register_software_h264_encoder "$dir" build/.../encoder.dll
#   wine_run_with_display "$dir" build/.../zarvik.exe >out 2>err || status=$?
#   wine_stop "$dir"
#
# How Wine 8 finds a transform (checked with a stub DLL and the unchanged
# zarvik.exe, and in Wine's mfplat): MFTEnumEx reads the same registry layout
# that MFTRegister writes, under HKEY_CLASSES_ROOT (= HKLM\Software\Classes):
#   MediaFoundation\Transforms\<clsid>           (default) friendly name,
#       MFTFlags REG_DWORD, InputTypes and OutputTypes REG_BINARY (arrays of
#       MFT_REGISTER_TYPE_INFO: major type GUID, subtype GUID, in memory order)
#   MediaFoundation\Transforms\Categories\<category>\<clsid>   (empty key)
# The GUIDs there are written without braces (MFTRegister's own form; Wine
# skips subkeys it cannot parse as that form). With MFTEnumEx given input and
# output types, a transform is listed only if both are among its registered
# ones. ActivateObject then creates the class through COM, so the CLSID
# needs its InprocServer32 key as well.
#
# Registration writes those values (and COM's InprocServer32 key) directly:
# one .reg file per registration, imported with `reg import`, rather than
# running the DLL's DllRegisterServer through regsvr32. Both work under
# Wine 8 (an MFTRegister call from DllRegisterServer writes exactly this
# layout), but writing the values states every one in the script, registers
# the same DLL one way in one prefix and another way in the next, and needs
# nothing of the DLL beyond DllGetClassObject. One import rather than a
# `reg add` per value: each Wine program started on a stopped prefix costs
# 2-3 s. The .reg file stays in the prefix's C:\zarvik beside the DLL.
# wine_regsvr32 is there for a DLL that registers itself.
#
# Caveats seen under Wine 8: the activation objects MFTEnumEx returns carry
# no MFT_FRIENDLY_NAME_Attribute (the probe then reports "Unnamed hardware
# H.264 encoder"); an activation that fails is reported as
# MF_E_INVALIDREQUEST, whatever the class factory returned. A prefix's
# wineserver and desktop belong to the display they were started with: a
# program run on Xvfb that joins a server started without a display gets no
# Direct3D 11 device (D3D11CreateDevice: DXGI_ERROR_UNSUPPORTED), hence the
# stops around wine_run_with_display.

# Debian's wine64 package alone has no /usr/bin entries; the wine package
# adds them. Take whichever is there.
wine_first_of() {
  local candidate
  for candidate in "$@"; do
    if command -v "$candidate" >/dev/null 2>&1; then
      command -v "$candidate"
      return 0
    fi
  done
  echo "wine_prefixes.sh: none of $* found" >&2
  return 1
}

WINE_MF_TRANSFORMS='HKLM\Software\Classes\MediaFoundation\Transforms'
WINE_COM_CLASSES='HKLM\Software\Classes\CLSID'
MFT_CATEGORY_VIDEO_ENCODER_GUID=f79eac7d-e545-4387-bdee-d647d7bde42a
CLSID_CMSH264EncoderMFT_GUID=6ca50344-051a-4ded-9779-a43305165e35
MFMediaType_Video_GUID=73646976-0000-0010-8000-00aa00389b71
MFVideoFormat_NV12_GUID=3231564e-0000-0010-8000-00aa00389b71
MFVideoFormat_ARGB32_GUID=00000015-0000-0010-8000-00aa00389b71
MFVideoFormat_H264_GUID=34363248-0000-0010-8000-00aa00389b71
MFT_ENUM_FLAG_ASYNCMFT=0x2
MFT_ENUM_FLAG_HARDWARE=0x4
# Where DLLs registered in a prefix are copied: a C: path, as an installer
# would leave them, and the prefix stays usable whatever happens to build/.
WINE_DLL_DIR_UNIX=drive_c/zarvik
WINE_DLL_DIR_WINDOWS='C:\zarvik'
WINE_BOOT_TIMEOUT_S=300
WINE_RUN_TIMEOUT_S=300

# Finds Wine and sets the environment every run shares.
wine_init() {
  WINE_LOADER=$(wine_first_of wine64 /usr/lib/wine/wine64 wine)
  WINE_SERVER=$(wine_first_of wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver)
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install prompts
  export WINEARCH=win64
  unset DISPLAY  # only wine_run_with_display gets one, from xvfb-run
}

# wine_stop PREFIX: ends that prefix's wineserver (it saves the registry on
# the way out) and waits for it.
wine_stop() {
  WINEPREFIX="$1" "$WINE_SERVER" -k >/dev/null 2>&1 || true
  WINEPREFIX="$1" "$WINE_SERVER" -w >/dev/null 2>&1 || true
}

# wine_prefix_create PREFIX: a fresh prefix in directory PREFIX (removed
# first); wineboot's output goes to PREFIX.wineboot.log.
wine_prefix_create() {
  local prefix=$1
  local log="$prefix.wineboot.log"
  wine_stop "$prefix"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  if ! WINEPREFIX="$prefix" timeout "$WINE_BOOT_TIMEOUT_S" "$WINE_LOADER" wineboot -i >"$log" 2>&1 </dev/null; then
    cat "$log" >&2
    echo "wine_prefixes.sh: wineboot failed for $prefix" >&2
    return 1
  fi
  wine_stop "$prefix"
}

# wine_run PREFIX PROGRAM [ARGS...]: runs a Windows program in PREFIX with no
# display; its exit status is returned.
wine_run() {
  local prefix=$1
  shift
  WINEPREFIX="$prefix" timeout "$WINE_RUN_TIMEOUT_S" "$WINE_LOADER" "$@" </dev/null
}

# wine_run_with_display PREFIX PROGRAM [ARGS...]: the same on a virtual X
# display (Wine's Direct3D 11 needs one), on a wineserver of its own that
# ends with it.
wine_run_with_display() {
  local prefix=$1
  shift
  wine_stop "$prefix"
  local status=0
  WINEPREFIX="$prefix" timeout "$WINE_RUN_TIMEOUT_S" xvfb-run -a "$WINE_LOADER" "$@" </dev/null || status=$?
  wine_stop "$prefix"
  return "$status"
}

# wine_install_dll PREFIX DLL: copies DLL into the prefix's C: drive and
# prints its Windows path.
wine_install_dll() {
  local prefix=$1 dll=$2
  if [[ ! -f "$dll" ]]; then
    echo "wine_prefixes.sh: no DLL at $dll" >&2
    return 1
  fi
  mkdir -p "$prefix/$WINE_DLL_DIR_UNIX"
  cp "$dll" "$prefix/$WINE_DLL_DIR_UNIX/"
  echo "$WINE_DLL_DIR_WINDOWS\\$(basename "$dll")"
}

# guid_bytes_hex GUID: the GUID's 16 bytes in memory order (the first three
# fields little-endian), in a .reg file's hex form (xx,xx,...).
guid_bytes_hex() {
  local guid=${1//[\{\}]/}
  guid=${guid,,}
  if [[ ! $guid =~ ^([0-9a-f]{8})-([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{12})$ ]]; then
    echo "wine_prefixes.sh: not a GUID: $1" >&2
    return 1
  fi
  local data1=${BASH_REMATCH[1]} data2=${BASH_REMATCH[2]} data3=${BASH_REMATCH[3]}
  local bytes="${data1:6:2}${data1:4:2}${data1:2:2}${data1:0:2}${data2:2:2}${data2:0:2}"
  bytes+="${data3:2:2}${data3:0:2}${BASH_REMATCH[4]}${BASH_REMATCH[5]}"
  sed 's/../&,/g; s/,$//' <<<"$bytes"
}

# type_infos_hex MAJOR SUBTYPE [SUBTYPE...]: an MFT_REGISTER_TYPE_INFO array
# with one entry per subtype, in a .reg file's hex form.
type_infos_hex() {
  local major=$1 subtype entries=()
  shift
  for subtype in "$@"; do
    entries+=("$(guid_bytes_hex "$major"),$(guid_bytes_hex "$subtype")") || return 1
  done
  local IFS=,
  echo "${entries[*]}"
}

# reg_string TEXT: TEXT as a quoted .reg string.
reg_string() {
  local text=${1//\\/\\\\}
  echo "\"${text//\"/\\\"}\""
}

# reg_inproc_server_entry CLSID DLL_WINDOWS_PATH: COM's InprocServer32 key
# for CLSID, free-threaded or apartment (ThreadingModel Both), as Media
# Foundation's own transforms are registered.
reg_inproc_server_entry() {
  local clsid=${1//[\{\}]/}
  printf '[%s\\{%s}\\InprocServer32]\n@=%s\n"ThreadingModel"="Both"\n\n' \
    "$WINE_COM_CLASSES" "${clsid^^}" "$(reg_string "$2")"
}

# reg_hardware_h264_encoder_entry CLSID NAME: the transform keys that list
# CLSID as a hardware H.264 encoder (NV12 or ARGB32 in, H.264 out). The flags
# are MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT, what the DLL's own
# registration (regsvr32 /n /i:hardware) hands MFTRegister, so that both ways
# leave the same values. The documentation says MFT_ENUM_FLAG_ASYNCMFT does
# not apply to hardware transforms (they are asynchronous by definition):
# enumeration with MFT_ENUM_FLAG_HARDWARE finds the transform either way.
reg_hardware_h264_encoder_entry() {
  local clsid=${1//[\{\}]/}
  clsid=${clsid,,}
  local inputs outputs
  inputs=$(type_infos_hex "$MFMediaType_Video_GUID" "$MFVideoFormat_NV12_GUID" "$MFVideoFormat_ARGB32_GUID") \
    || return 1
  outputs=$(type_infos_hex "$MFMediaType_Video_GUID" "$MFVideoFormat_H264_GUID") || return 1
  printf '[%s\\%s]\n@=%s\n"MFTFlags"=dword:%08x\n"InputTypes"=hex:%s\n"OutputTypes"=hex:%s\n\n' \
    "$WINE_MF_TRANSFORMS" "$clsid" "$(reg_string "$2")" "$((MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT))" \
    "$inputs" "$outputs"
  printf '[%s\\Categories\\%s\\%s]\n\n' "$WINE_MF_TRANSFORMS" "$MFT_CATEGORY_VIDEO_ENCODER_GUID" "$clsid"
}

# wine_reg_import PREFIX NAME: imports the .reg entries read from standard
# input into PREFIX's registry, through a file kept as
# PREFIX/drive_c/zarvik/NAME.reg. One reg.exe run for all values: each Wine
# program started on a stopped prefix costs seconds.
wine_reg_import() {
  local prefix=$1 name=$2
  local file="$prefix/$WINE_DLL_DIR_UNIX/$name.reg"
  mkdir -p "$(dirname "$file")"
  # The editor's format 5.00 is UTF-16LE with a byte-order mark and CR LF.
  { printf 'Windows Registry Editor Version 5.00\n\n'; cat; } \
    | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$file"
  local output
  if ! output=$(wine_run "$prefix" reg import "$WINE_DLL_DIR_WINDOWS\\$name.reg" 2>&1); then
    echo "$output" >&2
    echo "wine_prefixes.sh: reg import of $file failed in $prefix" >&2
    return 1
  fi
}

# wine_register_software_h264_encoder PREFIX DLL: DLL (copied into the
# prefix) serves the class of the platform's software H.264 encoder,
# CLSID_CMSH264EncoderMFT, which the encoder creates with CoCreateInstance.
wine_register_software_h264_encoder() {
  local prefix=$1 dll=$2
  local dll_path
  dll_path=$(wine_install_dll "$prefix" "$dll") || return 1
  reg_inproc_server_entry "$CLSID_CMSH264EncoderMFT_GUID" "$dll_path" \
    | wine_reg_import "$prefix" software-h264-encoder
}

# wine_register_hardware_h264_encoder PREFIX DLL CLSID NAME: DLL (copied into
# the prefix) serves CLSID, listed as a hardware H.264 encoder transform
# named NAME: MFTEnumEx with MFT_ENUM_FLAG_HARDWARE finds it.
wine_register_hardware_h264_encoder() {
  local prefix=$1 dll=$2 clsid=$3 name=$4
  local dll_path
  dll_path=$(wine_install_dll "$prefix" "$dll") || return 1
  {
    reg_inproc_server_entry "$clsid" "$dll_path" && reg_hardware_h264_encoder_entry "$clsid" "$name"
  } | wine_reg_import "$prefix" hardware-h264-encoder
}

# wine_regsvr32 PREFIX DLL [SWITCHES...]: copies DLL into the prefix and runs
# its own registration (DllRegisterServer; /i:... /n for DllInstall). Not
# silent (/s): Wine's regsvr32 writes its verdict to the console, not to a
# dialog, and a failure's text is wanted. Its status is 0 on success.
wine_regsvr32() {
  local prefix=$1 dll=$2
  shift 2
  local dll_path
  dll_path=$(wine_install_dll "$prefix" "$dll") || return 1
  wine_run "$prefix" regsvr32 "$@" "$dll_path"
}

# wine_show_registration PREFIX CLSID: what the prefix's registry holds for
# CLSID, as COM class and as transform.
wine_show_registration() {
  local prefix=$1 clsid=${2//[\{\}]/}
  wine_run "$prefix" reg query "$WINE_COM_CLASSES\\{${clsid^^}}" /s 2>/dev/null | tr -d '\r' | sed '/^$/d' || true
  wine_run "$prefix" reg query "$WINE_MF_TRANSFORMS\\${clsid,,}" 2>/dev/null | tr -d '\r' | sed '/^$/d' || true
}
