/*
 * Turns a command failure into the text the interface shows: a prefix naming its kind, then its
 * text; a kind outside the switch gives the bare text.
 */
#include "commands/error.hpp"

namespace cv::app {

std::string display(const CmdError& e) {
  switch (e.kind) {
    case CmdErrorKind::Io: return "io: " + e.text;
    case CmdErrorKind::Image: return "image: " + e.text;
    case CmdErrorKind::Doc: return "doc: " + e.text;
    case CmdErrorKind::Pdf: return "pdf: " + e.text;
    case CmdErrorKind::DocumentNotFound: return "document not found: " + e.text;
    case CmdErrorKind::InvalidRequest: return "invalid request: " + e.text;
  }
  return e.text;
}

}  // namespace cv::app
