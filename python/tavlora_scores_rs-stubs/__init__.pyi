from typing import Any, Literal, Sequence, SupportsFloat, SupportsIndex, TypedDict, final, type_check_only

__all__ = [
    "Fraction",
    "Meta",
    "Event",
    "Score",
    "Lyric",
    "Rebase",
    "Drawing",
    "sus_to_svg",
    "sus_to_png",
    "sus_to_jpg",
    "sus_to_jpeg",
    "score_to_svg",
    "score_to_png",
    "score_to_jpg",
    "score_to_jpeg",
]

@final
class Fraction:
    def __new__(cls, numerator: int, denominator: int = 1) -> Fraction: ...
    @property
    def numerator(self) -> int: ...
    @property
    def denominator(self) -> int: ...
    def limit_denominator(self, max_denominator: int | None) -> Fraction: ...
    def __float__(self) -> float: ...

@final
class Meta:
    @property
    def title(self) -> str | None: ...
    @property
    def subtitle(self) -> str | None: ...
    @property
    def artist(self) -> str | None: ...
    @property
    def genre(self) -> str | None: ...
    @property
    def designer(self) -> str | None: ...
    @property
    def difficulty(self) -> str | None: ...
    @property
    def playlevel(self) -> str | None: ...
    @property
    def songid(self) -> str | None: ...
    @property
    def wave(self) -> str | None: ...
    @property
    def waveoffset(self) -> str | None: ...
    @property
    def jacket(self) -> str | None: ...
    @property
    def background(self) -> str | None: ...
    @property
    def movie(self) -> str | None: ...
    @property
    def movieoffset(self) -> float | None: ...
    @property
    def basebpm(self) -> float | None: ...

@final
class Event:
    @property
    def bar(self) -> Fraction: ...
    @property
    def bpm(self) -> Fraction | None: ...
    @property
    def bar_length(self) -> Fraction | None: ...
    @property
    def sentence_length(self) -> int | None: ...
    @property
    def speed(self) -> float | None: ...
    @property
    def section(self) -> str | None: ...
    @property
    def text(self) -> str | None: ...

# Bars and times accept a Fraction, an int, anything with a float value, or a text such as "3/2".
_FractionLike = Fraction | int | float | str | Any

@final
class Score:
    @staticmethod
    def open(path: str) -> Score: ...
    @staticmethod
    def open_sus(path: str) -> Score: ...
    @staticmethod
    def open_json(path: str) -> Score: ...
    @staticmethod
    def from_str(content: str) -> Score: ...
    @staticmethod
    def from_json(value: str | dict[str, Any] | Any) -> Score: ...
    @staticmethod
    def from_dict(dict: dict[str, Any] | str | Any) -> Score: ...
    @staticmethod
    def load(value: str | dict[str, Any] | Any) -> Score: ...
    @property
    def meta(self) -> Meta: ...
    def set_meta(
        self,
        title: str | None = None,
        artist: str | None = None,
        difficulty: str | None = None,
        playlevel: str | None = None,
        jacket: str | None = None,
        songid: str | None = None,
        subtitle: str | None = None,
    ) -> None: ...
    def note_count(self) -> int: ...
    def event_count(self) -> int: ...
    def title(self) -> str | None: ...
    def artist(self) -> str | None: ...
    def difficulty(self) -> str | None: ...
    def playlevel(self) -> str | None: ...
    def events(self) -> list[Event]: ...
    def get_time(self, bar: _FractionLike) -> Fraction: ...
    def get_event(self, bar: _FractionLike) -> Event: ...
    def get_time_delta(self, bar_from: _FractionLike, bar_to: _FractionLike) -> Fraction: ...
    def get_bar_by_time(self, time: float | SupportsFloat | SupportsIndex) -> Fraction: ...
    @staticmethod
    def format_of(text: str, path: str | None = None) -> Literal["sus", "json"]: ...
    def notes(self) -> list[ScoreNote]: ...
    def note_columns(self, fields: Sequence[str]) -> dict[str, list[Any]]: ...
    def facts(self) -> ScoreFacts: ...

_NoteKind = Literal["tap", "flick", "trace", "hidden", "slide_start", "slide_relay", "slide_end", "guide_start",
                   "guide_point", "guide_end"]

@type_check_only
@final
class ScoreNote:
    """An active note as Score.notes() lists it: read-only, each field made anew when read."""

    @property
    def bar(self) -> Fraction: ...
    @property
    def time(self) -> float: ...
    @property
    def lane(self) -> int: ...
    @property
    def width(self) -> int: ...
    @property
    def kind(self) -> _NoteKind: ...
    @property
    def critical(self) -> bool: ...
    @property
    def trace(self) -> bool: ...
    @property
    def hidden(self) -> bool: ...
    @property
    def mark(self) -> Literal["long", "short", "none"]: ...
    @property
    def direction(self) -> Literal["up", "up_left", "up_right"] | None: ...
    @property
    def chain(self) -> int | None: ...
    @property
    def place(self) -> int | None: ...

@type_check_only
class NoteKindCounts(TypedDict):
    tap: int
    flick: int
    trace: int
    hidden: int
    slide_start: int
    slide_relay: int
    slide_end: int
    guide_start: int
    guide_point: int
    guide_end: int

@type_check_only
class TempoChange(TypedDict):
    bar: Fraction
    time: float
    bpm: Fraction

@type_check_only
class SpeedChange(TypedDict):
    bar: Fraction
    time: float
    speed: float | None

@type_check_only
class Marker(TypedDict):
    bar: Fraction
    time: float
    text: str

@type_check_only
class Peak(TypedDict):
    notes: int
    at: float

@type_check_only
class Density(TypedDict):
    """Hit notes per bin: counts[k] counts [start + k * bin_seconds, start + (k + 1) * bin_seconds)."""

    start: float
    bin_seconds: float
    counts: list[int]

@type_check_only
class ScoreFacts(TypedDict):
    """Score.facts(): see the README for every key."""

    note_count: int
    kinds: NoteKindCounts
    critical: int
    hit_notes: int
    first_note: float | None
    last_note: float | None
    duration: float | None
    bpm_changes: list[TempoChange]
    bpm_range: tuple[Fraction, Fraction]
    speed_changes: list[SpeedChange]
    markers: list[Marker]
    peak: Peak | None
    density: Density

@final
class Lyric:
    @staticmethod
    def load(content: str | Any) -> Lyric: ...
    def word_count(self) -> int: ...

@final
class Rebase:
    @staticmethod
    def load(value: str | dict[str, Any] | Any) -> Rebase: ...
    @staticmethod
    def from_json(json_str: str) -> Rebase: ...
    @staticmethod
    def from_dict(dict: Any) -> Rebase: ...
    @staticmethod
    def load_from_dict(dict: Any) -> Rebase: ...
    def apply(self, score: Score) -> Score: ...
    def rebase(self, score: Score) -> Score: ...
    def __call__(self, score: Score) -> Score: ...

@type_check_only
class ColumnLayout(TypedDict):
    """One column of the page: bars start_bar (bottom) to end_bar (top).

    x, y, width and height are the attributes of the column's nested svg element, in page
    pixels. top_time and bottom_time are the drawing's float times (seconds) of end_bar and
    start_bar; a time t lies at y + time_height * (top_time - t) + margin_y on the page."""

    start_bar: int
    end_bar: int
    x: int
    y: int
    width: int
    height: int
    top_time: float
    bottom_time: float

@type_check_only
class NoteLayout(TypedDict):
    """One active note: its bar, the drawing's float time of that bar, where it is drawn
    (lanes lane to lane + width - 1; lane 2 starts at margin_x), what kind of note it is and
    its mark on the time ruler ("long", "short" or "none")."""

    bar: Fraction
    time: float
    lane: int
    width: int
    note_type: int
    kind: Literal["tap", "directional", "slide", "guide"]
    critical: bool
    mark: Literal["long", "short", "none"]

@type_check_only
class PageFrame(TypedDict):
    """Drawing.page_layout(): page size, drawing constants and columns in page order."""

    width: int
    height: int
    time_height: float
    margin_x: int
    margin_y: int
    lane_count: int
    lane_width: int
    note_size: int
    columns: list[ColumnLayout]

@type_check_only
class PageLayout(PageFrame):
    """The layout of Drawing.svg(): the page frame, and active notes in score order."""

    notes: list[NoteLayout]

@final
class Drawing:
    def __new__(
        cls,
        score: Score | None = None,
        lyric: Lyric | None = None,
        style_sheet: str | None = None,
        note_host: str | None = None,
        skill: bool = False,
        music_meta: dict[str, Any] | None = None,
        target_segment_seconds: float | None = None,
        generator: str | None = None,
        note_asset_extension: str | None = None,
        font_paths: Sequence[str] | None = None,
        font_dirs: Sequence[str] | None = None,
    ) -> Drawing: ...
    def svg(self, score: Score | None = None, lyric: Lyric | None = None) -> str: ...
    def png(self, score: Score | None = None, lyric: Lyric | None = None) -> bytes: ...
    def jpg(self, score: Score | None = None, lyric: Lyric | None = None, jpeg_quality: int = 90) -> bytes: ...
    def jpeg(self, score: Score | None = None, lyric: Lyric | None = None, jpeg_quality: int = 90) -> bytes: ...
    @property
    def note_size(self) -> int: ...
    @note_size.setter
    def note_size(self, v: int) -> None: ...
    @property
    def time_height(self) -> float: ...
    @time_height.setter
    def time_height(self, v: float) -> None: ...
    @property
    def lane_width(self) -> int: ...
    @lane_width.setter
    def lane_width(self, v: int) -> None: ...
    def set_font_paths(self, paths: Sequence[str]) -> None: ...
    def add_font_path(self, path: str) -> None: ...
    def set_font_dirs(self, dirs: Sequence[str]) -> None: ...
    def add_font_dir(self, dir: str) -> None: ...
    def layout(self, score: Score | None = None) -> PageLayout: ...
    def page_layout(self, score: Score | None = None) -> PageFrame: ...
    def picture(
        self,
        score: Score | None = None,
        lyric: Lyric | None = None,
        theme: str | None = None,
        artwork: dict[str, bytes | bytearray | memoryview | str] | None = None,
        fit_text: bool = False,
    ) -> bytes: ...

def sus_to_svg(
    sus_path: str,
    note_host: str | None = None,
    style_sheet: str | None = None,
    rebase_json: str | None = None,
    lyric_content: str | None = None,
    skill: bool = False,
    music_meta: dict[str, Any] | None = None,
    target_segment_seconds: float | None = None,
    generator: str | None = None,
    note_asset_extension: str | None = None,
    font_paths: Sequence[str] | None = None,
    font_dirs: Sequence[str] | None = None,
) -> str: ...
def sus_to_png(
    sus_path: str,
    note_host: str | None = None,
    style_sheet: str | None = None,
    rebase_json: str | None = None,
    lyric_content: str | None = None,
    skill: bool = False,
    music_meta: dict[str, Any] | None = None,
    target_segment_seconds: float | None = None,
    generator: str | None = None,
    note_asset_extension: str | None = None,
    font_paths: Sequence[str] | None = None,
    font_dirs: Sequence[str] | None = None,
) -> bytes: ...
def sus_to_jpg(
    sus_path: str,
    note_host: str | None = None,
    style_sheet: str | None = None,
    rebase_json: str | None = None,
    lyric_content: str | None = None,
    skill: bool = False,
    music_meta: dict[str, Any] | None = None,
    target_segment_seconds: float | None = None,
    generator: str | None = None,
    note_asset_extension: str | None = None,
    font_paths: Sequence[str] | None = None,
    font_dirs: Sequence[str] | None = None,
    jpeg_quality: int = 90,
) -> bytes: ...
def sus_to_jpeg(
    sus_path: str,
    note_host: str | None = None,
    style_sheet: str | None = None,
    rebase_json: str | None = None,
    lyric_content: str | None = None,
    skill: bool = False,
    music_meta: dict[str, Any] | None = None,
    target_segment_seconds: float | None = None,
    generator: str | None = None,
    note_asset_extension: str | None = None,
    font_paths: Sequence[str] | None = None,
    font_dirs: Sequence[str] | None = None,
    jpeg_quality: int = 90,
) -> bytes: ...
def score_to_svg(
    score_path: str,
    note_host: str | None = None,
    style_sheet: str | None = None,
    rebase_json: str | None = None,
    lyric_content: str | None = None,
    skill: bool = False,
    music_meta: dict[str, Any] | None = None,
    target_segment_seconds: float | None = None,
    generator: str | None = None,
    note_asset_extension: str | None = None,
    font_paths: Sequence[str] | None = None,
    font_dirs: Sequence[str] | None = None,
) -> str: ...
def score_to_png(
    score_path: str,
    note_host: str | None = None,
    style_sheet: str | None = None,
    rebase_json: str | None = None,
    lyric_content: str | None = None,
    skill: bool = False,
    music_meta: dict[str, Any] | None = None,
    target_segment_seconds: float | None = None,
    generator: str | None = None,
    note_asset_extension: str | None = None,
    font_paths: Sequence[str] | None = None,
    font_dirs: Sequence[str] | None = None,
) -> bytes: ...
def score_to_jpg(
    score_path: str,
    note_host: str | None = None,
    style_sheet: str | None = None,
    rebase_json: str | None = None,
    lyric_content: str | None = None,
    skill: bool = False,
    music_meta: dict[str, Any] | None = None,
    target_segment_seconds: float | None = None,
    generator: str | None = None,
    note_asset_extension: str | None = None,
    font_paths: Sequence[str] | None = None,
    font_dirs: Sequence[str] | None = None,
    jpeg_quality: int = 90,
) -> bytes: ...
def score_to_jpeg(
    score_path: str,
    note_host: str | None = None,
    style_sheet: str | None = None,
    rebase_json: str | None = None,
    lyric_content: str | None = None,
    skill: bool = False,
    music_meta: dict[str, Any] | None = None,
    target_segment_seconds: float | None = None,
    generator: str | None = None,
    note_asset_extension: str | None = None,
    font_paths: Sequence[str] | None = None,
    font_dirs: Sequence[str] | None = None,
    jpeg_quality: int = 90,
) -> bytes: ...
