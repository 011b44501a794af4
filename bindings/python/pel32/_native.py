"""The 33 functions of the shared library, declared for ctypes.

The library is loaded on first use: from the path in the environment
variable PEL32_LIBRARY when it is set, else by name (libpel32.so.1, or
PEL32.dll with the standard Windows calling convention) through the system's
library search.
"""
import ctypes
import os
import sys
import threading
from typing import Dict, List, Optional, Tuple, Type

ENVIRONMENT_VARIABLE = "PEL32_LIBRARY"

_int = ctypes.c_int32
_text = ctypes.c_char_p  # const char *: a zero-terminated text
_area = ctypes.c_char_p  # char *: the caller's buffer (ctypes.create_string_buffer)

# name: argument types, in the header's order; every function returns int32.
PROTOTYPES: Dict[str, Tuple[Type, ...]] = {
    "pelAttach": (_int,),
    "pelRelease": (),
    "pelDriver": (_int,),
    "pelClose": (_int,),
    "pelAbort": (_int,),
    "pelIntegerParam": (_int, _int, _int),
    "pelStringParam": (_int, _int, _text),
    "pelErrorText": (_int, _int, _area, _int),
    "pelStatistics": (_int, _int),
    "pelDebug": (_int, _int, _area, _int),
    "pelSmtpConnect": (_int, _text, _text, _text),
    "pelSendEmail": (_int, _text, _text, _text, _text, _text, _text),
    "pelVerifyUser": (_int, _text),
    "pelVerifyFormat": (_text,),
    "pelPop3Connect": (_int, _text, _text, _text),
    "pelGetEmailCount": (_int,),
    "pelGetEmailSize": (_int, _int),
    "pelGetEmailUID": (_int, _int, _area, _int),
    "pelDeleteEmail": (_int, _int),
    "pelCommand": (_int, _text),
    "pelGetEmailLines": (_int, _int, _int, _area, _int),
    "pelGetEmailFile": (_int, _int, _text, _text, _text),
    "pelImapFolders": (_int, _area, _int),
    "pelImapSelect": (_int, _text),
    "pelImapSearch": (_int, _text, _area, _int),
    "pelImapFlags": (_int, _int, _text, _int),
    "pelImapCopy": (_int, _int, _text, _int),
    "pelImapAppend": (_int, _text, _text, _text),
    "pelImapIdle": (_int, _int),
    "pelImapCreate": (_int, _text),
    "pelEncodeBuffer": (_text, _area, _int),
    "pelDecodeBuffer": (_text, _area, _int),
    "pelExtractText": (_text, _text, _area, _int),
    "pelExtractLine": (_text, _int, _area, _int),
}

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def library_names() -> List[str]:
    """Where the library is looked for, in order."""
    path = os.environ.get(ENVIRONMENT_VARIABLE)
    if path:
        return [path]
    return ["PEL32.dll"] if sys.platform == "win32" else ["libpel32.so.1"]


def _open(name: str) -> ctypes.CDLL:
    if sys.platform == "win32":
        return ctypes.WinDLL(name)  # type: ignore[attr-defined]
    return ctypes.CDLL(name)


def load() -> ctypes.CDLL:
    """The shared library with every function declared; loaded once."""
    global _library
    with _lock:
        if _library is None:
            errors = []
            for name in library_names():
                try:
                    library = _open(name)
                    break
                except OSError as error:
                    errors.append("%s: %s" % (name, error))
            else:
                raise OSError(
                    "cannot load the pel32 library (%s); install it or set %s to its path"
                    % ("; ".join(errors), ENVIRONMENT_VARIABLE)
                )
            for function_name, argtypes in PROTOTYPES.items():
                function = getattr(library, function_name)
                function.argtypes = argtypes
                function.restype = _int
            _library = library
        return _library
