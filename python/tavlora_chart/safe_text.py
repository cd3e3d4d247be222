"""Text the commands write, made safe for whoever reads it: a terminal, a line-splitting
program, a JSON reader or an HTML parser. A chart's texts and file names are untrusted: a
title can hold terminal escapes, line separators or markup."""

from __future__ import annotations

import json
import math
import re
from typing import Any

# Control characters (C0, DEL, C1), the Unicode line and paragraph separators, and the bidi
# embeddings, overrides and isolates: a terminal acts on the first, line splitters break at
# the second, and the last make a line read differently from what it holds.
_UNSAFE = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e\u2066-\u2069]")


def _escape(match: re.Match[str]) -> str:
    code = ord(match.group(0))
    return f"\\x{code:02x}" if code < 0x80 else f"\\u{code:04x}"


def printable(text: str) -> str:
    """text with every control character shown as an escape (\\x1b, \\u0085), so that printing
    it writes exactly one line of visible characters."""
    return _UNSAFE.sub(_escape, text)


def _finite(value: Any) -> Any:
    """value with every non-finite float replaced by None."""
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {k: _finite(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_finite(v) for v in value]
    return value


def _strict_dumps(value: Any, **kwargs: Any) -> str:
    try:
        return json.dumps(value, allow_nan=False, ensure_ascii=False, **kwargs)
    except ValueError:  # a NaN or an infinity somewhere: rare, so the walk is paid only then
        return json.dumps(_finite(value), allow_nan=False, ensure_ascii=False, **kwargs)


# Inside a JSON string these stay valid JSON when escaped. DEL and C1 controls reach a terminal
# raw otherwise, and U+2028, U+2029 split lines for str.splitlines() and old JavaScript.
_JSON_UNSAFE = re.compile("[\x7f-\x9f\u2028\u2029]")
# In a script element, "<!--" and "</script" change how the HTML parser reads on.
_SCRIPT_UNSAFE = re.compile("[<>&\u2028\u2029]")


def _json_escape(match: re.Match[str]) -> str:
    return f"\\u{ord(match.group(0)):04x}"


def json_line(value: Any) -> str:
    """value as strict JSON on one line (non-finite numbers as null), every character that
    could end the line or reach a terminal as a control escaped."""
    return _JSON_UNSAFE.sub(_json_escape, _strict_dumps(value))


def script_json(value: Any) -> str:
    """value as strict JSON that can sit inside an HTML script element: <, >, &, U+2028 and
    U+2029 escaped, so no text in it can end the element or start a comment."""
    text = _strict_dumps(value, separators=(",", ":"))
    # Single characters are found by plain searches far faster than by the pattern, on the
    # megabytes of a long chart's data that rarely hold any of them.
    if not any(c in text for c in "<>&\u2028\u2029"):
        return text
    return _SCRIPT_UNSAFE.sub(_json_escape, text)
