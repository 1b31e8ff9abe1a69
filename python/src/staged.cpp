/*
 * Wraps a publish::staged_file in the Python class StagedFile. The constructor reserves the
 * temporary file or throws, so an object never exists without one. The path and both names are
 * read through file(), and publish() renames the file with the GIL released. close() and __exit__
 * empty the optional that holds all the state, after which file() and publish() raise. An empty
 * optional is what closed means.
 */
#include "python/src/staged.hpp"

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "publish/publish.hpp"
#include "python/src/arguments.hpp"
#include "python/src/core.hpp"

namespace py = pybind11;

namespace k4gpy {
namespace {

// A file that Python writes by name (the netCDF export, say) under a temporary name of its own
// beside its final name; publish() renames it onto the final name once complete. Closed
// unpublished (at the end of a with block that raised, say) it is removed.
class staged {
 public:
  // PATH_MAX - 1 is passed to staged_file as it stands. When reservation fails, the staged_file's
  // error number and its strerror text go into the thrown error.
  explicit staged(const std::string &final_name) {
    file_.emplace(final_name, PATH_MAX - 1);
    if (!file_->reserved()) throw error(final_name, file_->error(), std::strerror(file_->error()));
  }
  // pybind11 turns std::invalid_argument into ValueError, so path and the names raise ValueError
  // after close().
  const publish::staged_file &file() const {
    if (!file_) throw std::invalid_argument("staged file is closed");
    return *file_;
  }
  void publish() {
    if (!file_) throw std::invalid_argument("staged file is closed");
    bool published = false;
    {
      // Only the rename runs without the GIL. The result is checked after the block, so the error
      // is built and thrown with the GIL held again.
      py::gil_scoped_release unlocked;
      published = file_->publish();
    }
    if (!published) {
      throw error(file_->final_name(), file_->error(), std::strerror(file_->error()));
    }
  }
  bool closed() const { return !file_; }
  // Resetting an empty optional does nothing, so a second close(), or close() after __exit__, is
  // harmless.
  void close() { file_.reset(); }

 private:
  // Empty after close(). publish() and file() check it before touching the staged_file.
  std::optional<publish::staged_file> file_;
};

}  // namespace

void bind_staged_file(py::module_ &m) {
  // __exit__ takes the exception arguments, ignores them and returns None. An exception raised
  // inside the with block therefore still propagates after close().
  py::class_<staged>(m, "StagedFile",
                     R"(A file written under a temporary name beside its final name.

StagedFile(final_name) creates the temporary file (exclusively, locked while this object
lives); write it by name at .path, then call publish() to rename it onto final_name. Closed
without publish() (by close() or at the end of a with block) the temporary file is removed, and
an earlier file of final_name stays as it was. OSError when it cannot be made or renamed.)")
      .def(py::init([](py::handle final_name) {
             return std::make_unique<staged>(k4gpy_args::fs_path(final_name));
           }),
           py::arg("final_name"))
      .def_property_readonly(
          "path", [](const staged &s) { return k4gpy_args::fs_text(s.file().path()); },
          "Where to write the file by name (this process's own descriptor of it).")
      .def_property_readonly(
          "temporary_name",
          [](const staged &s) { return k4gpy_args::fs_text(s.file().temporary_name()); },
          "The temporary file's name beside the final name, for messages.")
      .def_property_readonly(
          "final_name", [](const staged &s) { return k4gpy_args::fs_text(s.file().final_name()); })
      .def_property_readonly("closed", &staged::closed)
      .def("publish", &staged::publish,
           "Renames the complete file onto its final name (replacing an earlier file at once).")
      .def("close", &staged::close, "Removes the temporary file unless it was published.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](staged &s, const py::args &) { s.close(); });
}

}  // namespace k4gpy
