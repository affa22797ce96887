// VMime linked from its static library (PSTR_VMIME_STATIC, set by the build
// when libvmime.a is installed and links): the library's initializer asks
// for its registry of messaging services (POP3, IMAP, SMTP, maildir,
// sendmail), and that registry's code needs GnuTLS and GNU SASL, so every
// program would load both, and the nine libraries they need, at start.
// No program of ours uses VMime's messaging (the IMAP client is our own,
// export/imap), so the registry is left out: this definition comes before
// the library's on the link line (the build names the symbol as undefined,
// so that this object is the one taken), and the library's registry object,
// with everything it pulls in, is never linked. Code that used VMime's
// messaging would need that object again, and its second definition of this
// function would stop the link.
#ifdef PSTR_VMIME_STATIC

#include <vmime/config.hpp>

#if VMIME_HAVE_MESSAGING_FEATURES
#include <vmime/net/serviceFactory.hpp>

namespace vmime::net {

// The initializer calls this only to make the registry early, and drops
// the answer.
std::shared_ptr<serviceFactory> serviceFactory::getInstance() { return nullptr; }

}  // namespace vmime::net
#endif

#endif
