"""The check that keeps functions to a screen: what it takes for a function in each language,
and how long it finds it."""

import importlib.util
import os
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", ".ci", "function_lines.py")
spec = importlib.util.spec_from_file_location("function_lines", SCRIPT)
function_lines = importlib.util.module_from_spec(spec)
spec.loader.exec_module(function_lines)


def body(n, line="  x();"):
    return "\n".join([line] * n)


# (file name, text, the functions found as (first line, lines, name))
CASES = [
    ("plain.cpp", "int f(int a) {\n" + body(3) + "\n}\n", [(1, 5, "f")]),
    ("members.cpp",
     "namespace k {\nclass c {\n public:\n  c(int a) : a_{a}, b_(a) {\n" + body(2) + "\n  }\n"
     "  ~c() {}\n  int g() const noexcept { return 1; }\n};\n}  // namespace k\n",
     [(4, 4, "c"), (8, 1, "~c"), (9, 1, "g")]),
    ("qualified.cpp", "template <typename T>\nauto s::run(T t) -> std::vector<T> {\n"
     "  if (t) {\n  }\n  auto l = [&] { return 0; };\n}\n", [(1, 6, "s::run")]),
    ("tricky.cpp",
     "const char *a = \"{\";  // {\n/* { */\n#define X {\nconst auto text = R\"(}{)\";\n"
     "int table[] = {1, 2};\nstruct p : q<int(int)> {\n};\n"
     "const auto lambda = [](int x) {\n  return x;\n};\nint h() { return '}'; }\n",
     [(8, 3, "lambda"), (11, 1, "h")]),
    ("c.c", "static int k4gFoo(void) K4G_NOEXCEPT {\n  return 0;\n}\n", [(1, 3, "k4gFoo")]),
    ("page.js",
     "(function (P) {\n  function draw(a) {\n    if (a) {\n    }\n  }\n"
     "  P.go = (x) => {\n    const re = /[}]/g;\n    return `${x}}`;\n  };\n"
     "  P.o = { a: 1, m(b) {\n    return b;\n  } };\n"
     "  window.addEventListener(\"load\", function () {\n    draw(1);\n  });\n"
     "})(window.k4gPage);\n",
     [(2, 4, "draw"), (6, 4, "P.go"), (10, 3, "m"), (13, 3, "function")]),
    ("mod.py", "def f():\n    def g():\n        pass\n\n    return g\n\n\nclass K:\n"
     "    def m(self):\n        pass\n", [(1, 5, "f"), (9, 2, "K.m")]),
    ("prog.f90", "module m\ncontains\n  pure integer function f(x)\n    f = x\n"
     "  end function f\n  subroutine s()\n  end subroutine s\nend module m\n"
     "program p\n  call s()\ncontains\n  subroutine t()\n  end subroutine t\nend program p\n",
     [(3, 3, "f"), (6, 2, "s"), (9, 3, "p"), (12, 2, "t")]),
]


@pytest.mark.parametrize("name, text, expected", CASES, ids=[c[0] for c in CASES])
def test_finds_each_function_with_its_lines(name, text, expected):
    if name.endswith(".py"):
        spans = function_lines.python_functions(text)
    elif name.endswith(".f90"):
        spans = function_lines.fortran_functions(text)
    else:
        spans = function_lines.brace_functions(text, javascript=name.endswith(".js"))
    assert [(first, last - first + 1, n) for first, last, n in spans] == expected


def test_reports_functions_over_sixty_lines_and_fails(tmp_path):
    (tmp_path / "ok.cpp").write_text("void f() {\n" + body(58) + "\n}\n")
    (tmp_path / "long.py").write_text("def g():\n" + body(60, "    x()") + "\n")
    run = subprocess.run([sys.executable, SCRIPT, str(tmp_path)], capture_output=True, text=True)
    assert run.returncode == 1
    assert run.stdout.endswith("long.py:1: g: 61 lines (60 at most)\n")
    assert "ok.cpp" not in run.stdout


def test_a_known_exception_is_no_failure(tmp_path, monkeypatch):
    long = tmp_path / "long.js"
    long.write_text("function g() {\n" + body(60) + "\n}\n")
    key = os.path.relpath(long, function_lines.ROOT) + ":g"
    monkeypatch.setitem(function_lines.EXCEPTIONS, key, "to be split")
    assert function_lines.main([str(long)]) == 0
    monkeypatch.delitem(function_lines.EXCEPTIONS, key)
    assert function_lines.main([str(long)]) == 1
