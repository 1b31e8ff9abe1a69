#!/usr/bin/python3
"""Keeps every function of the product to one screen: at most 60 lines, from the line that
names it to the line that ends it, in C and C++ (functions, lambdas outside functions), Python
(def), JavaScript (functions, methods and arrows; a file's wrapping function called at once is
its scope, not a function) and Fortran (subroutines, functions, programs).

    .ci/function_lines.py [--all] [PATH...]

Scans the given files or folders (by default the source tree, tests left out), prints each
function that is too long as "path:line: name: N lines (60 at most)", and ends with status 1
when one of them is not among the known exceptions below. --all lists the known exceptions too.
"""

import ast
import os
import re
import sys

LIMIT = 60
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Folders that are not the product: the tests, and what builds make.
SKIPPED = {"tests", "build", ".git", "node_modules", "__pycache__"}

# Functions still longer than a screen, by "path:name": each is to be split, then taken out of
# this list. A function of the list that fits again is reported, so that the list only shrinks.
EXCEPTIONS = {
}

C_LIKE = (".c", ".cc", ".cpp", ".cxx", ".h", ".hpp")
FORTRAN = (".f", ".f90", ".F90")


def main(argv):
    show_all = "--all" in argv
    paths = [a for a in argv if a != "--all"] or [ROOT]
    failed = False
    found = set()
    for path in sorted(source_files(paths)):
        for line, name, lines in long_functions(path):
            key = f"{os.path.relpath(path, ROOT)}:{name}"
            found.add(key)
            known = key in EXCEPTIONS
            if not known or show_all:
                note = " (a known exception)" if known else ""
                print(f"{os.path.relpath(path)}:{line}: {name}: {lines} lines "
                      f"({LIMIT} at most){note}")
            failed = failed or not known
    for key in sorted(set(EXCEPTIONS) - found):
        if any(os.path.abspath(p) == ROOT for p in paths):
            print(f"{key}: fits on a screen now; take it out of EXCEPTIONS in {__file__}")
    return 1 if failed else 0


def source_files(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for folder, dirs, files in os.walk(path):
            dirs[:] = [d for d in dirs if d not in SKIPPED and not d.startswith("build")]
            for f in files:
                if f.endswith(C_LIKE + FORTRAN + (".py", ".js")):
                    yield os.path.join(folder, f)


def long_functions(path):
    """(line, name, lines) of each function of the file longer than LIMIT."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    if path.endswith(".py"):
        spans = python_functions(text)
    elif path.endswith(".js"):
        spans = brace_functions(text, javascript=True)
    elif path.endswith(FORTRAN):
        spans = fortran_functions(text)
    else:
        spans = brace_functions(text, javascript=False)
    return [(first, name, last - first + 1) for first, last, name in spans
            if last - first + 1 > LIMIT]


def python_functions(text):
    """(first, last, name) of every function that is not inside another one."""
    spans = []

    def visit(node, prefix):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)):
                spans.append((child.lineno, child.end_lineno, prefix + child.name))
            elif isinstance(child, ast.ClassDef):
                visit(child, prefix + child.name + ".")
            else:
                visit(child, prefix)

    visit(ast.parse(text), "")
    return spans


FORTRAN_START = re.compile(
    r"^\s*(?:(?:pure|elemental|recursive|impure|module|integer|real|logical|character|"
    r"double\s+precision|complex|type\s*\([^)]*\))\s*(?:\([^)]*\))?\s*(?:,[^:]*::)?\s*)*"
    r"(subroutine|function|program)\s+(\w+)", re.IGNORECASE)
FORTRAN_END = re.compile(r"^\s*end\s*(subroutine|function|program)\b", re.IGNORECASE)


def fortran_functions(text):
    """(first, last, name) of every procedure: a host's lines end at its "contains", each
    procedure it contains being one of its own."""
    spans, open_ = [], []
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split("!", 1)[0]
        if FORTRAN_END.match(code):
            if open_:
                first, name, last = open_.pop()
                spans.append((first, last or number, name))
        elif re.match(r"^\s*contains\s*$", code, re.I):
            if open_ and open_[-1][2] is None:
                open_[-1] = (*open_[-1][:2], number)
        elif (m := FORTRAN_START.match(code)) and not re.match(r"^\s*end\b", code, re.I):
            open_.append((number, m.group(2), None))
    return sorted(spans)


def tokens(text, javascript):
    """(line, token) of the code: words, punctuation, '=>', '->' and '::'; comments, strings,
    characters, regular expressions and preprocessor lines left out."""
    out, i, line, n = [], 0, 1, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line, i, at_line_start = line + 1, i + 1, True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if at_line_start and c == "#" and not javascript:
            i = skip_preprocessor(text, i)
            continue
        at_line_start = False
        end = skip_literal(text, i, javascript, out)
        if end is not None:
            line += text.count("\n", i, end)
            i = end
        elif c.isalnum() or c == "_" or c == "$":
            j = i
            while j < n and (text[j].isalnum() or text[j] in "_$"):
                j += 1
            out.append((line, text[i:j]))
            i = j
        else:
            two = text[i:i + 2]
            if two in ("=>", "->", "::", "&&"):
                out.append((line, two))
                i += 2
            else:
                out.append((line, c))
                i += 1
    return out


def skip_preprocessor(text, i):
    while True:
        end = text.find("\n", i)
        if end < 0:
            return len(text)
        if text[end - 1] != "\\":
            return end
        i = end + 1


REGEX_AFTER = set("(,=:[!&|?{};+-*%<>~^") | {"return", "typeof", "case", "else", "in", "of",
                                             "new", "delete", "void", "throw", "=>", "&&"}


def skip_literal(text, i, javascript, out):
    """The end of a comment, string, character or regular expression starting at i, or None."""
    two = text[i:i + 2]
    if two == "//":
        end = text.find("\n", i)
        return len(text) if end < 0 else end
    if two == "/*":
        end = text.find("*/", i + 2)
        return len(text) if end < 0 else end + 2
    c = text[i]
    if not javascript and c == "R" and text[i + 1:i + 2] == '"':
        m = re.match(r'R"([^(\s]*)\(', text[i:])
        if m:
            end = text.find(")" + m.group(1) + '"', i + m.end())
            return len(text) if end < 0 else end + len(m.group(1)) + 2
    if c in "\"'" or (javascript and c == "`"):
        return skip_quoted(text, i, c)
    if javascript and c == "/" and (not out or out[-1][1] in REGEX_AFTER):
        return skip_regex(text, i)
    return None


def skip_quoted(text, i, quote):
    j, depth = i + 1, 0
    while j < len(text):
        c = text[j]
        if c == "\\":
            j += 2
            continue
        if quote == "`" and text[j:j + 2] == "${":
            depth, j = depth + 1, j + 2
            continue
        if quote == "`" and depth and c == "}":
            depth -= 1
        elif c == quote and not depth:
            return j + 1
        elif c == "\n" and quote != "`":
            return j
        j += 1
    return len(text)


def skip_regex(text, i):
    j, in_class = i + 1, False
    while j < len(text) and text[j] != "\n":
        c = text[j]
        if c == "\\":
            j += 2
            continue
        if c == "[":
            in_class = True
        elif c == "]":
            in_class = False
        elif c == "/" and not in_class:
            j += 1
            while j < len(text) and text[j].isalpha():
                j += 1
            return j
        j += 1
    return j


CONTROL = {"if", "for", "while", "switch", "catch", "with", "do", "else", "try", "return"}
SCOPES = {"class", "struct", "union", "enum", "namespace", "typedef", "extern", "interface"}
AFTER_PARAMETERS = {"const", "noexcept", "override", "final", "mutable", "volatile", "&", "&&",
                    "->", "::", "<", ">", ",", "*", "throw", "requires"}


def open_part(head):
    """The tokens of the head after its innermost unclosed parenthesis (all when none), and
    whether there is one."""
    depth, start = 0, 0
    opened = []
    for k, (_, t) in enumerate(head):
        if t == "(":
            opened.append(k)
        elif t == ")" and opened:
            opened.pop()
    if opened:
        start = opened[-1] + 1
        depth = len(opened)
    part = head[start:]
    return part, depth > 0


def without_template(words):
    if words[:1] == ["template"] and "<" in words:
        depth = 0
        for k, w in enumerate(words):
            depth += (w == "<") - (w == ">")
            if k and depth == 0:
                return words[k + 1:]
    return words


def c_function(part):
    """The name of the function whose body the head part opens, or None."""
    words = without_template([t for _, t in part])
    if not words or "(" not in words or words[0] in CONTROL or words[0] in SCOPES:
        return None
    first = words.index("(")
    after = words[closing(words, first) + 1:]
    # What may follow the parameters: qualifiers, a trailing return type, member initialisers.
    if after[:1] not in (["->"], [":"]) and any(
            not (w in AFTER_PARAMETERS or w in "()" or w.isidentifier()) for w in after):
        return None
    before = words[:first]
    if "=" in before:  # a lambda given a name
        k = before.index("=")
        return before[k - 1] if k and "[" in words[k:first] else None
    if "operator" in before:
        return "operator" + "".join(before[before.index("operator") + 1:])
    name = []
    for w in reversed(before):
        if w not in ("::", "~") and name and name[0] not in ("::", "~"):
            break
        name.insert(0, w)
    return "".join(name) or None


def closing(words, k):
    """The index of the parenthesis that closes the one at k."""
    depth = 0
    for j in range(k, len(words)):
        depth += (words[j] == "(") - (words[j] == ")")
        if depth == 0:
            return j
    return len(words) - 1


def js_function(part):
    words = [t for _, t in part]
    if not words or words[0] in CONTROL:
        return None
    if "function" in words:
        k = words.index("function")
        after = words[k + 1:k + 2]
        if after and after[0].isidentifier():
            return after[0]
        return assigned_name(words[:k]) or "function"
    if words[-1] == "=>":
        return assigned_name(words) or "arrow function"
    if words[-1] == ")" and "(" in words:
        before = words[:words.index("(")]
        if before and before[-1].isidentifier() and "=" not in before and ":" not in before:
            return before[-1]
    return None


def assigned_name(words):
    for sign in ("=", ":"):
        if sign in words:
            k = words.index(sign)
            return "".join(words[:k]).replace("const", "").replace("let", "") or None
    return None


def brace_functions(text, javascript):
    """(first, last, name) of every function that is not inside another one."""
    spans, stack, head = [], [], []
    pending = None  # a constructor whose member initialiser in braces just ended
    toks = tokens(text, javascript)
    for k, (line, t) in enumerate(toks):
        if t == "{":
            inside = any(kind == "function" for kind, *_ in stack)
            part, in_parens = open_part(head)
            name = None
            if not inside:
                name = pending[1] if pending else (
                    js_function(part) if javascript else c_function(part))
            first = pending[0] if pending else (part[0][0] if part else line)
            pending = None
            kind = "function" if name else "scope"
            if kind == "function" and javascript and in_parens and not stack and \
                    head and head[0][1] in "(!":
                kind = "scope"  # the file's wrapping function, called at once
            stack.append((kind, first, name, head if in_parens else []))
            head = []
        elif t == "}":
            if not stack:
                continue
            kind, first, name, saved = stack.pop()
            head = saved
            following = toks[k + 1][1] if k + 1 < len(toks) else ""
            if kind == "function" and not javascript and following in (",", "{"):
                pending = (first, name)
            elif kind == "function":
                spans.append((first, line, name))
        elif t == ";" and not open_part(head)[1]:
            head = []
        elif javascript and t == "," and not open_part(head)[1]:
            head = []
        elif not javascript and t == ":" and head and head[-1][1] in (
                "public", "private", "protected"):
            head = []
        else:
            head.append((line, t))
    return spans


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
