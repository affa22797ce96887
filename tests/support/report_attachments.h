// Attachments whose MIME tags name composite types, as reports and signed
// messages store them: a delivery status, a read report (disposition
// notification) and a clear-signed message (the whole multipart/signed
// entity, its first part covered by the signature). Shared by the tests that
// save them through every mail target.
#pragma once

#include <string>
#include <vector>

namespace pst::testing {

struct ReportAttachment {
    const char* mime_tag;
    const char* file_name;
    std::string data;
};

// The first part of the signed entity: these bytes must reach every output
// exactly as they stand.
inline const std::string kSignedFirstPart =
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Signed text with trailing blanks   \r\n"
    "From the signer, \xC3\xA0 bient\xC3\xB4t.\r\n";

inline std::vector<ReportAttachment> ReportAttachments() {
    return {
        {"message/delivery-status", "details.txt",
         "Reporting-MTA: dns; mail.example.com\r\n"
         "Arrival-Date: Tue, 15 Mar 2011 14:05:00 +0000\r\n"
         "\r\n"
         "Final-Recipient: rfc822; bob@example.com\r\n"
         "Action: failed\r\n"
         "Status: 5.1.1\r\n"
         "Diagnostic-Code: smtp; 550 5.1.1 user unknown\r\n"},
        {"message/disposition-notification", "MDNPart2.txt",
         "Reporting-UA: mail.example.com; Mailer 1.0\n"
         "Original-Recipient: rfc822;bob@example.com\n"
         "Final-Recipient: rfc822;bob@example.com\n"
         "Original-Message-ID: <1234@example.com>\n"
         "Disposition: manual-action/MDN-sent-manually; displayed\n"},
        {"multipart/signed", "smime.p7m",
         "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\";\r\n"
         "\tmicalg=sha-256; boundary=\"----=_signed_42\"\r\n"
         "\r\n"
         "This is an S/MIME signed message\r\n"
         "\r\n"
         "------=_signed_42\r\n" +
             kSignedFirstPart +
             "------=_signed_42\r\n"
             "Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
             "Content-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n"
             "\r\n"
             "MIAGCSqGSIb3DQEHAqCAMIACAQExDzANBglghkgBZQMEAgEFADCABgkqhkiG9w0BBwEAAKCAMIIB\r\n"
             "\r\n"
             "------=_signed_42--\r\n"},
    };
}

}  // namespace pst::testing
