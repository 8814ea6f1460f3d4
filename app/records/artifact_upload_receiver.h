#pragma once

#include "net/http/http_types.h"
#include "records/artifact_transfer_types.h"

#include <QString>
#include <qcoro/qcorotask.h>

// The receive pipeline behind the "media" and "poster" artifact routes. The routes call it only after the
// request passed their rate limit and the artifact authentication; it checks the upload token and the
// declared length and type, streams the body in and answers: 200 with the transfer status, or the error
// reply of a WebcamProtocolError.
class ArtifactUploadReceiver {
public:
    virtual ~ArtifactUploadReceiver() = default;
    virtual QCoro::Task<HttpResponse> receiveArtifactUpload(HttpRequest &request, QString sessionId,
                                                            QString artifactId, ArtifactContentKind content,
                                                            ArtifactRequestAuth auth) = 0;
};
