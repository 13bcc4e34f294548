#pragma once
// The failure of every command and its display text, the only form the interface receives.

#include <string>
#include <string_view>

#include "cv/result.hpp"
#include "cv/utf8.hpp"

namespace cv::app {

enum class CmdErrorKind {
  Io,                // "io: {}": reading or writing a file failed
  Image,             // "image: {}": decoding or encoding an image failed
  Doc,               // "doc: {}": the project document's error text
  Pdf,               // "pdf: {}": the chart export's error text
  DocumentNotFound,  // "document not found: {}": an id, or a refusal of document_open
  InvalidRequest,    // "invalid request: {}": a rule message
};

struct CmdError {
  CmdErrorKind kind;
  std::string text;

  static CmdError io(std::string t) { return {CmdErrorKind::Io, std::move(t)}; }
  static CmdError image(std::string t) { return {CmdErrorKind::Image, std::move(t)}; }
  static CmdError doc(std::string t) { return {CmdErrorKind::Doc, std::move(t)}; }
  static CmdError pdf(std::string t) { return {CmdErrorKind::Pdf, std::move(t)}; }
  // The id that names no document is quoted at most kQuotedMax characters long.
  static CmdError not_found(std::string_view t) { return {CmdErrorKind::DocumentNotFound, utf8::clipped(t)}; }
  static CmdError invalid(std::string t) { return {CmdErrorKind::InvalidRequest, std::move(t)}; }

  bool operator==(const CmdError&) const = default;
};

// "io: …", "image: …", "doc: …", "pdf: …", "document not found: …", "invalid request: …".
std::string display(const CmdError& e);

template <class T>
using CmdResult = Result<T, CmdError>;

}  // namespace cv::app
