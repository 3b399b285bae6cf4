/*
 * Turns an error kind into two fixed texts: an English phrase for the exception message and a
 * French sentence for the interface. The constructor builds the message once from the English
 * phrase and the detail, so `what()` can hand out a pointer to a string the exception owns.
 */
#include "platform/Http/HttpError.hpp"

namespace orvanta::platform::http {

// The views point at string literals, so callers may keep them after the error is gone.
std::string_view toString(HttpErrorKind kind) noexcept {
    switch (kind) {
        case HttpErrorKind::invalidUrl: return "invalid URL";
        case HttpErrorKind::invalidRequest: return "invalid request";
        case HttpErrorKind::connect: return "connection failed";
        case HttpErrorKind::dns: return "name resolution failed";
        case HttpErrorKind::tls: return "TLS failure";
        case HttpErrorKind::timeout: return "timed out";
        case HttpErrorKind::stalled: return "transfer stalled";
        case HttpErrorKind::cancelled: return "cancelled";
        case HttpErrorKind::tooLarge: return "response too large";
        case HttpErrorKind::tooManyRedirects: return "too many redirects";
        case HttpErrorKind::transport: return "transfer failed";
        case HttpErrorKind::file: return "file error";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "HTTP error";
}

std::string_view localizedDescription(HttpErrorKind kind) noexcept {
    switch (kind) {
        case HttpErrorKind::invalidUrl: return "Adresse du serveur invalide.";
        case HttpErrorKind::invalidRequest: return "Requête invalide.";
        case HttpErrorKind::connect: return "Impossible de se connecter au serveur.";
        case HttpErrorKind::dns: return "Serveur introuvable.";
        case HttpErrorKind::tls: return "Connexion sécurisée impossible avec le serveur.";
        case HttpErrorKind::timeout: return "Le délai d'attente est dépassé.";
        case HttpErrorKind::stalled: return "Le serveur ne répond plus.";
        case HttpErrorKind::cancelled: return "Opération annulée.";
        case HttpErrorKind::tooLarge: return "Réponse trop volumineuse.";
        case HttpErrorKind::tooManyRedirects: return "Trop de redirections.";
        case HttpErrorKind::transport: return "La connexion réseau a été interrompue.";
        case HttpErrorKind::file: return "Impossible d'écrire le fichier téléchargé.";
    }
    return "Erreur réseau.";
}

// The body reads `detail_`, since the parameter has been moved from. A timeout with detail "host
// a" gives "HTTP timed out: host a".
HttpError::HttpError(HttpErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {
    message_ = "HTTP ";
    message_ += toString(kind_);
    // An empty detail leaves out the separator as well, giving just "HTTP timed out".
    if (!detail_.empty()) {
        message_ += ": ";
        message_ += detail_;
    }
}

}  // namespace orvanta::platform::http
