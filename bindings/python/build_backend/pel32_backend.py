"""The package's own build backend (PEP 517): makes the wheel and the source
archive with the standard library alone.

The package is a few Python files, so its build needs no setuptools, wheel
or build module: `python -m pip install ./bindings/python` and
`python -m pip wheel ./bindings/python` work in any virtual environment of
any Python 3.9 or later, and nothing is downloaded for the build. The
project's name, version and description are read from pyproject.toml.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "pel32"
_TAG = "py3-none-any"


def _toml_value(text):
    """A string, an array of strings or an inline table of strings, as the
    [project] table here writes them."""
    text = text.strip()
    if text.startswith('"'):
        return re.match(r'"((?:[^"\\]|\\.)*)"', text).group(1)
    if text.startswith("["):
        return re.findall(r'"((?:[^"\\]|\\.)*)"', text)
    if text.startswith("{"):
        return dict(re.findall(r'(\w+)\s*=\s*"((?:[^"\\]|\\.)*)"', text))
    raise ValueError("pyproject.toml: a value of a form this backend does not read: " + text)


def _project():
    """The [project] table of pyproject.toml (tomllib where there is one)."""
    path = os.path.join(_ROOT, "pyproject.toml")
    try:
        import tomllib  # Python 3.11 and later
    except ImportError:
        tomllib = None
    if tomllib is not None:
        with open(path, "rb") as f:
            return tomllib.load(f)["project"]
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    project, table, pending = {}, None, None
    for line in lines:
        if pending is not None:
            key, value = pending
            value += "\n" + line
            if line.strip().startswith("]"):
                project[key] = _toml_value(value)
                pending = None
            else:
                pending = (key, value)
            continue
        header = re.match(r"^\[([^\]]+)\]\s*$", line)
        if header:
            table = header.group(1)
            continue
        entry = re.match(r"^([\w-]+)\s*=\s*(.*)$", line)
        if table != "project" or not entry:
            continue
        key, value = entry.groups()
        if value.strip() == "[" or (value.strip().startswith("[") and "]" not in value):
            pending = (key, value)
        else:
            project[key] = _toml_value(value)
    return project


def _metadata():
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        "Name: " + project["name"],
        "Version: " + project["version"],
        "Summary: " + project.get("description", ""),
    ]
    if "requires-python" in project:
        lines.append("Requires-Python: " + project["requires-python"])
    license_ = project.get("license", {})
    if isinstance(license_, dict) and "text" in license_:
        lines.append("License: " + license_["text"])
    lines += ["Classifier: " + c for c in project.get("classifiers", [])]
    text = ""
    readme = project.get("readme")
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(_ROOT, readme), encoding="utf-8") as f:
            text = f.read()
    return project, "\n".join(lines) + "\n\n" + text


def _package_files():
    """The package's files, relative to the project's folder: its modules
    and the py.typed marker."""
    folder = os.path.join(_ROOT, _PACKAGE)
    names = sorted(n for n in os.listdir(folder) if n.endswith(".py") or n == "py.typed")
    return [_PACKAGE + "/" + n for n in names]


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _dist_info(project, metadata):
    name = "%s-%s.dist-info" % (project["name"].replace("-", "_"), project["version"])
    wheel = "Wheel-Version: 1.0\nGenerator: pel32_backend\nRoot-Is-Purelib: true\nTag: %s\n" % _TAG
    return name, {name + "/METADATA": metadata.encode("utf-8"), name + "/WHEEL": wheel.encode()}


# ---- PEP 517 hooks ----------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project, metadata = _metadata()
    name, files = _dist_info(project, metadata)
    for path, data in files.items():
        os.makedirs(os.path.join(metadata_directory, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(metadata_directory, path), "wb") as f:
            f.write(data)
    return name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project, metadata = _metadata()
    info, extra = _dist_info(project, metadata)
    wheel_name = "%s-%s-%s.whl" % (project["name"].replace("-", "_"), project["version"], _TAG)
    files = {}
    for name in _package_files():
        with open(os.path.join(_ROOT, name), "rb") as f:
            files[name] = f.read()
    files.update(extra)
    record_name = info + "/RECORD"
    record = "".join(_record_line(n, d) + "\n" for n, d in files.items()) + record_name + ",,\n"
    files[record_name] = record.encode()
    os.makedirs(wheel_directory, exist_ok=True)
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    project, metadata = _metadata()
    base = "%s-%s" % (project["name"].replace("-", "_"), project["version"])
    names = ["pyproject.toml", project.get("readme", "README.md"),
             "build_backend/pel32_backend.py"] + _package_files()
    archive_name = base + ".tar.gz"
    os.makedirs(sdist_directory, exist_ok=True)
    with tarfile.open(os.path.join(sdist_directory, archive_name), "w:gz",
                      format=tarfile.PAX_FORMAT) as archive:
        for name in names:
            archive.add(os.path.join(_ROOT, name), arcname=base + "/" + name, recursive=False)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = metadata.encode("utf-8")
        info.size = len(data)
        info.mode = 0o644
        archive.addfile(info, io.BytesIO(data))
    return archive_name
